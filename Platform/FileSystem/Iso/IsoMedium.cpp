// Byte ranges of a volume for the ISO 9660 reader.
#include "Platform/FileSystem/Iso/IsoMedium.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace Qvt::Fs::Iso {
namespace {

// The most sectors one volume read moves: the count is 32 bits, and a volume
// need not take a transfer of gigabytes.
constexpr uint64_t kMostBytesPerRead = uint64_t(1) << 30;

} // namespace

// m_bytes is the volume's size in bytes, or 0 when the sector size is 0 or the product would
// overflow 64 bits; m_bounce holds one sector.
CIsoMedium::CIsoMedium(std::shared_ptr<IVolume> volume)
    : m_volume(std::move(volume)), m_sectorSize(m_volume->SectorSize()),
      m_bytes(m_sectorSize == 0 || m_volume->SectorCount() > std::numeric_limits<uint64_t>::max() / m_sectorSize
                  ? 0
                  : m_volume->SectorCount() * m_sectorSize),
      m_bounce(m_sectorSize)
{
}

int CIsoMedium::Read(uint64_t offset, void* data, size_t length)
{
    if (m_detached || !Holds(offset, length))
        return EIO;
    auto* out = static_cast<uint8_t*>(data);
    // Held for the whole read, so m_bounce, which every call shares, is used by one call at a
    // time.
    std::lock_guard guard(m_lock);
    uint64_t sector = offset / m_sectorSize;
    const size_t head = size_t(offset % m_sectorSize);
    // An aligned request shorter than a sector also goes through the bounce sector, since a direct
    // read would write past the caller's buffer. With 2048-byte sectors, offset 3000 and length
    // 5000, the read takes 1096 bytes from sector 1 through the bounce, all of sector 2 directly,
    // and 1856 bytes of sector 3 through the bounce.
    if (head != 0 || length < m_sectorSize) {
        const size_t part = std::min<size_t>(length, m_sectorSize - head);
        if (int error = ReadPartial(sector, head, part, out))
            return error;
        out += part;
        length -= part;
        ++sector;
    }
    const uint64_t whole = length / m_sectorSize;
    if (whole > 0) {
        if (int error = ReadSectors(sector, whole, out))
            return error;
        out += whole * m_sectorSize;
        length -= size_t(whole * m_sectorSize);
        sector += whole;
    }
    if (length > 0)
        return ReadPartial(sector, 0, length, out);
    return 0;
}

int CIsoMedium::ReadSectors(uint64_t sector, uint64_t count, uint8_t* data)
{
    // Caps each call so the count fits the volume's 32-bit argument: 2048-byte sectors give at
    // most 524288 sectors a call.
    const uint64_t step = std::max<uint64_t>(1, kMostBytesPerRead / m_sectorSize);
    while (count > 0) {
        const uint64_t now = std::min(count, step);
        if (m_volume->Read(sector, uint32_t(now), data) != 0)
            return EIO;
        sector += now;
        count -= now;
        data += now * m_sectorSize;
    }
    return 0;
}

int CIsoMedium::ReadPartial(uint64_t sector, size_t from, size_t length, uint8_t* data)
{
    if (m_volume->Read(sector, 1, m_bounce.data()) != 0)
        return EIO;
    std::memcpy(data, m_bounce.data() + from, length);
    return 0;
}

} // namespace Qvt::Fs::Iso
