// A volume over bytes in memory for the ISO 9660 reader's tests: it counts
// its reads and can be made to fail them.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Platform/FileSystem/Volume.h"

namespace Qvt::test {

class CMemoryVolume final : public Fs::IVolume {
public:
    CMemoryVolume(std::vector<uint8_t> bytes, uint32_t sectorSize) : m_bytes(std::move(bytes)), m_sectorSize(sectorSize)
    {
    }
    uint32_t SectorSize() const override { return m_sectorSize; }
    uint64_t SectorCount() const override { return m_bytes.size() / m_sectorSize; }
    bool IsReadOnly() const override { return true; }
    int Read(uint64_t sector, uint32_t count, void* data) override
    {
        ++reads;
        if (failing)
            return EIO;
        if (sector > SectorCount() || count > SectorCount() - sector)
            return EINVAL;
        std::memcpy(data, m_bytes.data() + sector * m_sectorSize, size_t(count) * m_sectorSize);
        return 0;
    }
    int Write(uint64_t, uint32_t, const void*) override { return EROFS; }
    int Flush() override { return 0; }

    std::atomic<bool> failing{false};
    std::atomic<uint64_t> reads{0};

private:
    std::vector<uint8_t> m_bytes;
    uint32_t m_sectorSize;
};

} // namespace Qvt::test
