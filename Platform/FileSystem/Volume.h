// A volume: the sectors a file system lies on. The FAT and ISO 9660 readers
// and writers of this folder see a mounted unit's medium only through this
// interface, so that the same code serves a plain image file in the tests and
// a unit's plaintext sectors in the drive folder. Results are 0 or an errno
// value, as the file-system view hands them to its callers.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace Qvt::Fs {

// One run of whole sectors to write: `count` sectors from `sector`.
struct SSectorRun {
    uint64_t sector;
    uint32_t count;
    const void* data;
};

class IVolume {
public:
    virtual ~IVolume() = default;

    // Bytes per sector (512 for a disk, 2048 for a CD's user data).
    virtual uint32_t SectorSize() const = 0;
    virtual uint64_t SectorCount() const = 0;
    // A read-only volume refuses Write with EROFS.
    virtual bool IsReadOnly() const = 0;

    // `count` whole sectors from `sector`: 0, EIO for a failed medium, or
    // EINVAL for a range past the volume's end (nothing moved).
    [[nodiscard]] virtual int Read(uint64_t sector, uint32_t count, void* data) = 0;
    [[nodiscard]] virtual int Write(uint64_t sector, uint32_t count, const void* data) = 0;
    // Runs that may reach the medium in any order among themselves, all of
    // them before the call answers: 0, or the error of the first run (in
    // order) that failed. A volume that can keep several commands in flight
    // sends them side by side; this one writes them one after another.
    [[nodiscard]] virtual int WriteRuns(std::span<const SSectorRun> runs)
    {
        for (const SSectorRun& run : runs) {
            const int r = Write(run.sector, run.count, run.data);
            if (r != 0) {
                return r;
            }
        }
        return 0;
    }
    // Everything written so far reaches the medium: 0 or an errno.
    [[nodiscard]] virtual int Flush() = 0;
};

// A volume over a plain image file: its sectors from byte `offset` on, as
// many whole sectors as the file holds past it. Null with `error` set when
// the file cannot be opened (or is read-only where writing was asked for).
std::unique_ptr<IVolume> OpenImageFileVolume(const std::string& path, uint32_t sectorSize, bool readOnly,
                                             int& error, uint64_t offset = 0);

} // namespace Qvt::Fs
