// The volume as a FAT volume sees it: its own sectors (a multiple of the
// volume's) and byte spans inside them. Every transfer is checked against
// the size the boot sector gave, which is within the volume, so nothing is
// ever read or written past the file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
    // `length` bytes at byte `at`: whole volume sectors move straight
    // between the volume and `data`; a partial one at either end goes
    // through a sector buffer (read, changed, written back).
    [[nodiscard]] int ReadBytes(uint64_t at, size_t length, void* data);
    [[nodiscard]] int WriteBytes(uint64_t at, size_t length, const void* data);
    // Zeros over `length` bytes at `at`.
    [[nodiscard]] int ZeroBytes(uint64_t at, uint64_t length);
    [[nodiscard]] int Flush();

private:
    bool InRange(uint64_t byteAt, uint64_t length) const;
    [[nodiscard]] int Transfer(uint64_t at, size_t length, uint8_t* data, bool write);

    std::shared_ptr<IVolume> mVolume;
    uint32_t mSectorBytes;
    uint32_t mVolumeSectorBytes;
    uint64_t mTotalBytes;
};

} // namespace Qvt::Fs::Fat
