// The volume as a FAT volume sees it: its own sectors (a multiple of the
// volume's) and byte spans inside them. Every transfer is checked against
// the size the boot sector gave, which is within the volume, so nothing is
// ever read or written past the file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Platform/FileSystem/Volume.h"

namespace Qvt::Fs::Fat {

class CFatSectorIo {
public:
    // `bytesPerSector` is a multiple of the volume's sector size, at most
    // 4096 (the boot sector's parser makes sure).
    CFatSectorIo(std::shared_ptr<IVolume> volume, uint32_t bytesPerSector, uint64_t totalSectors);

    uint32_t SectorBytes() const { return mSectorBytes; }
    IVolume& Volume() { return *mVolume; }

    // Whole file-system sectors: 0, EIO or EROFS.
    [[nodiscard]] int ReadSectors(uint64_t sector, uint64_t count, void* data);
    [[nodiscard]] int WriteSectors(uint64_t sector, uint64_t count, const void* data);
    // Runs of whole file-system sectors in one call to the volume, which
    // may land them in any order among themselves.
    [[nodiscard]] int WriteRuns(std::span<const SSectorRun> runs);
    // `length` bytes at byte `at`: whole volume sectors move straight
    // between the volume and `data`; a partial one at either end goes
    // through a sector buffer (read, changed, written back). With
    // `zeroTail`, the bytes past the end of a write within its last sector
    // belong to nobody: that sector is written padded with zeros, unread.
    [[nodiscard]] int ReadBytes(uint64_t at, size_t length, void* data);
    [[nodiscard]] int WriteBytes(uint64_t at, size_t length, const void* data, bool zeroTail = false);
    // Zeros over `length` bytes at `at`.
    [[nodiscard]] int ZeroBytes(uint64_t at, uint64_t length);
    [[nodiscard]] int Flush();

private:
    bool InRange(uint64_t byteAt, uint64_t length) const;
    [[nodiscard]] int Transfer(uint64_t at, size_t length, uint8_t* data, bool write, bool zeroTail);

    std::shared_ptr<IVolume> mVolume;
    uint32_t mSectorBytes;
    uint32_t mVolumeSectorBytes;
    uint64_t mTotalBytes;
};

} // namespace Qvt::Fs::Fat
