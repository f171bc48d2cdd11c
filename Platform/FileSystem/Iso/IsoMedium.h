// Byte ranges of a volume, for the ISO 9660 reader: logical blocks are 2048
// bytes whatever the volume's sector size, so a read is cut into the whole
// sectors it can land in place and at most two partial ones at its edges.
// One volume read per call for the whole sectors. Reads are serialised, as
// a volume need not take several at once; after Detach every read is EIO.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/FileSystem/Volume.h"

namespace Qvt::Fs::Iso {

class CIsoMedium {
public:
    explicit CIsoMedium(std::shared_ptr<IVolume> volume);

    // The volume's bytes (whole sectors).
    uint64_t Bytes() const { return m_bytes; }
    bool Holds(uint64_t offset, uint64_t length) const { return offset <= m_bytes && length <= m_bytes - offset; }

    // `length` bytes from `offset`: 0, or EIO for a range past the volume,
    // a failed read or a detached file system.
    [[nodiscard]] int Read(uint64_t offset, void* data, size_t length);

    void Detach() { m_detached = true; }
    bool Detached() const { return m_detached; }

private:
    [[nodiscard]] int ReadSectors(uint64_t sector, uint64_t count, uint8_t* data);
    [[nodiscard]] int ReadPartial(uint64_t sector, size_t from, size_t length, uint8_t* data);

    std::shared_ptr<IVolume> m_volume;
    uint32_t m_sectorSize;
    uint64_t m_bytes;
    std::atomic<bool> m_detached{false};
    std::mutex m_lock;
    std::vector<uint8_t> m_bounce; // one sector, under m_lock
};

} // namespace Qvt::Fs::Iso
