// The files an image wipe touches, behind one seam: the plan asks what each
// name is, the wipe opens its targets for itself alone, overwrites them,
// flushes them and deletes them. The real seam goes through the Win32 file
// calls, so the wipe's opens meet every other open of the same files (the
// driver host's included) under Windows' share rules; tests put a recording
// seam in its place.
//
// Paths are Windows paths in code page 936, as an image stores them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Base/ErrorState.h"

namespace Qvt {

// What tells two files apart, whatever names lead to them.
struct SFileIdentity {
    uint32_t volume = 0;
    uint64_t index = 0;
    bool operator==(const SFileIdentity&) const = default;
};

// What a name stands for, the name itself (a link is not followed).
enum class EWipeFileKind : uint8_t {
    Regular,
    Missing,
    Link,
    Folder,
    Other,      // a FIFO, a device, a socket
    Unreadable, // there, but it cannot be looked at
};

struct SWipeFileFacts {
    EWipeFileKind kind = EWipeFileKind::Missing;
    SFileIdentity identity; // a regular file's
    uint64_t size = 0;      // a regular file's
};

// A file open for the wipe alone.
class IWipeFile {
public:
    virtual ~IWipeFile() = default;
    // Writes `count` bytes at `position`: -99991 on failure.
    virtual CErrorState Write(const void* buffer, uint64_t position, uint32_t count) = 0;
    // Brings what was written to the disk: -99996 on failure.
    virtual CErrorState Flush() = 0;
    virtual void Close() = 0;
};

class IWipeFileSystem {
public:
    virtual ~IWipeFileSystem() = default;
    // Looks at a name without opening it for data and without waiting for
    // any other open of it.
    virtual SWipeFileFacts Inspect(const std::string& path) = 0;
    // Opens a regular file for reading and writing, sharing nothing and not
    // through a link: -99993 with the system error when that fails. `facts`
    // then tell what was opened; -99996 when they cannot be read.
    virtual CErrorState OpenExclusive(const std::string& path, std::unique_ptr<IWipeFile>& file,
                                      SWipeFileFacts& facts) = 0;
    // -99996 with the system error.
    virtual CErrorState Delete(const std::string& path) = 0;
};

// The machine's files, through the Win32 stand-in.
class CWipeFileSystem final : public IWipeFileSystem {
public:
    SWipeFileFacts Inspect(const std::string& path) override;
    CErrorState OpenExclusive(const std::string& path, std::unique_ptr<IWipeFile>& file,
                              SWipeFileFacts& facts) override;
    CErrorState Delete(const std::string& path) override;
};

} // namespace Qvt
