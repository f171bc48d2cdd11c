// The volume the FAT fuzz targets mount: bytes in memory, whole sectors of
// 512 bytes.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Platform/FileSystem/Volume.h"

namespace qvt_fuzz {

class CMemoryVolume final : public Qvt::Fs::IVolume {
public:
    explicit CMemoryVolume(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}

    uint32_t SectorSize() const override { return 512; }
    // Bytes past the last whole sector are not counted: 1000 bytes give one sector.
    uint64_t SectorCount() const override { return m_bytes.size() / 512; }
    bool IsReadOnly() const override { return false; }
    int Read(uint64_t sector, uint32_t count, void* data) override
    {
        // Comparing count with SectorCount() - sector, not sector + count, keeps a huge count from
        // wrapping past the test. With 128 sectors, sector 120 and count 8 pass, while count 9
        // traps.
        if (sector > SectorCount() || count > SectorCount() - sector) {
            __builtin_trap(); // the file system never asks past its volume
        }
        std::memcpy(data, &m_bytes[sector * 512], size_t(count) * 512);
        return 0;
    }
    int Write(uint64_t sector, uint32_t count, const void* data) override
    {
        if (sector > SectorCount() || count > SectorCount() - sector) {
            __builtin_trap();
        }
        std::memcpy(&m_bytes[sector * 512], data, size_t(count) * 512);
        return 0;
    }
    int Flush() override { return 0; }

    // Writes land in m_bytes, so a caller can copy what the file system left and mount that copy
    // as a new volume.
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

} // namespace qvt_fuzz
