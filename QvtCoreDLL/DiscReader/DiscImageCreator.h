// The CD-from-disc wizard's creator: reads a physical CD (raw 2352-byte
// sectors, with 96 bytes of sub-channel data behind each when asked) or a
// DVD (2048-byte sectors) into the data files of a new CD image, records
// the disc's sessions and tracks in the image's mount info so that the
// driver can present the image as the disc it was read from, and writes the
// control file. It runs on a worker thread; the drive's tray stays locked
// from before the first read until the work ends, whichever way it ends.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "Base/ErrorState.h"
#include "Base/Win32Types.h"
#include "QvtCoreDLL/DiscReader/DiscDrive.h"
#include "QvtCoreDLL/DiscReader/FullToc.h"

namespace Qvt {

class CCreatorWorker;
class CQvCompressStreamHelper;
class CQvtFileCdromMountInfo;
struct SImageFileHelpers;
struct WizardContext;

// Bytes of one stored sector.
inline constexpr uint32_t kStoredDvdSector = 2048;
inline constexpr uint32_t kStoredCdSector = 2352;
inline constexpr uint32_t kStoredCdSectorWithSubChannel = 2448;

uint32_t StoredSectorSize(bool dvd, bool readSubChannel);

// The progress page's process callback: `param` is an SImageFileHelpers.
void RunDiscImageCreator(WizardContext& context, void* param);

class TFileCdromImageFromCdromCreatorThread {
public:
    // Sectors per drive command.
    static constexpr uint32_t kSectorsPerRead = 10;

    TFileCdromImageFromCdromCreatorThread(CCreatorWorker& worker, const SImageFileHelpers& helpers,
                                          IWnAspi32* aspi, Win32::HANDLE aspiMutex);

    // Locks the tray and sets the read speed, runs the creation, unlocks the
    // tray; the result goes to the context's `error` with the closing line.
    void Execute();

private:
    CErrorState Run();
    // The disc's sessions into the mount info: a DVD's one track over its
    // `sectorCount` sectors, or a CD's sessions as its table of contents
    // gives them, kept in `sessions` for the reading.
    CErrorState AddDvdSession(uint32_t sectorCount, CQvtFileCdromMountInfo& mountInfo);
    CErrorState AddCdSessions(std::vector<SFullTocSession>& sessions, CQvtFileCdromMountInfo& mountInfo);
    // The disc's sectors into the stream.
    CErrorState ReadDvd(uint32_t sectorCount, CQvCompressStreamHelper& sink);
    CErrorState ReadCd(const std::vector<SFullTocSession>& sessions, CQvCompressStreamHelper& sink);
    // Sectors [first, end) into the sink, kSectorsPerRead at a time, with a
    // percent report after each read; `done` counts across calls.
    struct SReader;
    CErrorState CopySectors(const SReader& reader, uint32_t first, uint32_t end, uint64_t& done, uint64_t total,
                            CQvCompressStreamHelper& sink);
    bool Notify(uint8_t kind, uint32_t value, std::string_view text);

    CCreatorWorker& mWorker;
    const SImageFileHelpers& mHelpers;
    CDiscDrive mDrive;
};

} // namespace Qvt
