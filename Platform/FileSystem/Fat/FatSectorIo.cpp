/*
 * Carries FAT byte and sector requests to the underlying volume, whose own sectors may be smaller
 * than the FAT's. Sector numbers and counts are scaled, and every range is checked against the
 * volume's size first. A transfer that starts or ends inside a volume sector goes through a
 * one-sector buffer, read and then written back. A range the volume rejects as invalid comes back
 * as EIO.
 */
#include "Platform/FileSystem/Fat/FatSectorIo.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Qvt::Fs::Fat {
namespace {

constexpr size_t kMaxSectorBytes = 4096;
constexpr size_t kZeroChunk = 256 * 1024;
// The largest write copied whole to pad its last sector with zeros; a
// larger one writes its last sector apart.
constexpr size_t kPaddedMax = 64 * 1024;

int VolumeResult(int result)
{
    // A range the volume refuses is one the boot sector promised: damage.
    return result == EINVAL ? EIO : result;
}

} // namespace

// The volume's sector size is read once here; WriteRuns divides the FAT sector size by it.
CFatSectorIo::CFatSectorIo(std::shared_ptr<IVolume> volume, uint32_t bytesPerSector, uint64_t totalSectors)
    : mVolume(std::move(volume)), mSectorBytes(bytesPerSector), mVolumeSectorBytes(mVolume->SectorSize()),
      mTotalBytes(totalSectors * bytesPerSector)
{
}

bool CFatSectorIo::InRange(uint64_t at, uint64_t length) const
{
    // Written as a subtraction so that at + length cannot overflow; e.g. with a total of 1000, at
    // 900 and length 200 fails because 200 > 100.
    return at <= mTotalBytes && length <= mTotalBytes - at;
}

int CFatSectorIo::ReadSectors(uint64_t sector, uint64_t count, void* data)
{
    return ReadBytes(sector * mSectorBytes, size_t(count * mSectorBytes), data);
}

int CFatSectorIo::WriteSectors(uint64_t sector, uint64_t count, const void* data)
{
    return WriteBytes(sector * mSectorBytes, size_t(count * mSectorBytes), data);
}

int CFatSectorIo::WriteRuns(std::span<const SSectorRun> runs)
{
    if (runs.empty()) {
        return 0;
    }
    // per is how many volume sectors make one FAT sector, e.g. 4096 / 512 = 8, so run sector 3
    // count 2 becomes volume sector 24 count 16.
    const uint32_t per = mSectorBytes / mVolumeSectorBytes;
    std::vector<SSectorRun> onVolume;
    onVolume.reserve(runs.size());
    for (const SSectorRun& run : runs) {
        if (!InRange(run.sector * mSectorBytes, uint64_t(run.count) * mSectorBytes)) {
            return EIO;
        }
        onVolume.push_back({run.sector * per, run.count * per, run.data});
    }
    return VolumeResult(mVolume->WriteRuns(onVolume));
}

int CFatSectorIo::ReadBytes(uint64_t at, size_t length, void* data)
{
    return Transfer(at, length, static_cast<uint8_t*>(data), false, false);
}

int CFatSectorIo::WriteBytes(uint64_t at, size_t length, const void* data, bool zeroTail)
{
    return Transfer(at, length, static_cast<uint8_t*>(const_cast<void*>(data)), true, zeroTail);
}

int CFatSectorIo::Transfer(uint64_t at, size_t length, uint8_t* data, bool write, bool zeroTail)
{
    if (!InRange(at, length)) {
        return EIO;
    }
    const uint32_t ss = mVolumeSectorBytes;
    // With 512-byte sectors, 700 bytes written at 0 go out as one 1024-byte write whose last 324
    // bytes are zero.
    if (write && zeroTail && at % ss == 0 && length % ss != 0 && length <= kPaddedMax) {
        // A small write from a sector's start whose end is nobody's: one
        // command, padded with zeros.
        std::vector<uint8_t> padded((length + ss - 1) / ss * ss, 0);
        std::memcpy(padded.data(), data, length);
        return VolumeResult(mVolume->Write(at / ss, uint32_t(padded.size() / ss), padded.data()));
    }
    uint8_t bounce[kMaxSectorBytes]; // on the stack: readers share this object
    while (length > 0) {
        const uint64_t sector = at / ss;
        const size_t inSector = size_t(at % ss);
        // A transfer starting mid-sector or shorter than a sector moves one sector per pass; e.g.
        // at 700, length 1000, 512-byte sectors: 324 bytes, then one whole sector, then 164.
        if (inSector != 0 || length < ss) {
            // A partial sector: through the buffer.
            const size_t part = std::min(length, size_t(ss) - inSector);
            int r = 0;
            // Skips the read, so the sector's old bytes past the data are replaced by zeros.
            if (write && zeroTail && inSector == 0) {
                std::memset(bounce + part, 0, ss - part); // the sector's start is written, its end is nobody's
            } else {
                r = VolumeResult(mVolume->Read(sector, 1, bounce));
            }
            if (r != 0) {
                return r;
            }
            if (write) {
                std::memcpy(bounce + inSector, data, part);
                r = VolumeResult(mVolume->Write(sector, 1, bounce));
                if (r != 0) {
                    return r;
                }
            } else {
                std::memcpy(data, bounce + inSector, part);
            }
            at += part;
            data += part;
            length -= part;
            continue;
        }
        // Whole sectors in one transfer, at most what a count can say.
        const uint64_t whole = std::min<uint64_t>(length / ss, 0x40000000u / ss);
        const int r = VolumeResult(write ? mVolume->Write(sector, uint32_t(whole), data)
                                         : mVolume->Read(sector, uint32_t(whole), data));
        if (r != 0) {
            return r;
        }
        at += whole * ss;
        data += whole * ss;
        length -= size_t(whole * ss);
    }
    return 0;
}

int CFatSectorIo::ZeroBytes(uint64_t at, uint64_t length)
{
    // One shared chunk of zeros, made on first use; each pass writes at most kZeroChunk bytes of
    // it.
    static const std::vector<uint8_t> zeros(kZeroChunk);
    while (length > 0) {
        const size_t part = size_t(std::min<uint64_t>(length, kZeroChunk));
        const int r = WriteBytes(at, part, zeros.data());
        if (r != 0) {
            return r;
        }
        at += part;
        length -= part;
    }
    return 0;
}

int CFatSectorIo::Flush()
{
    return mVolume->Flush();
}

} // namespace Qvt::Fs::Fat
