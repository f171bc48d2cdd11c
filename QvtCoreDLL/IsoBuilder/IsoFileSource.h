// What the ISO 9660 builder needs of the files it puts into an image: their
// status, the names in a folder and their bytes. The real source reads the
// host's file system (following symbolic links); tests give one in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Qvt {

enum class IsoFileKind : uint8_t { Regular, Folder, Other };

struct IsoFileStatus {
    IsoFileKind kind = IsoFileKind::Other;
    uint64_t size = 0;              // bytes, for regular files
    int64_t modificationTime = 0;   // seconds since 1970-01-01 UTC
    // Which object of the file system it is, so that a scan can tell a
    // folder it is already inside; both 0 when the source cannot tell.
    uint64_t device = 0;
    uint64_t inode = 0;
};

// One file opened for reading.
class IsoSourceFile {
public:
    virtual ~IsoSourceFile() = default;
    // Reads up to `count` bytes at the current position into `buffer`; returns
    // the number read (0 at the end of the file), or -1 with `error` set.
    virtual int64_t Read(void* buffer, size_t count, int& error) = 0;
    // The file's size as it is now; false with `error` set when it cannot tell.
    virtual bool Size(uint64_t& size, int& error) = 0;
};

class IsoFileSource {
public:
    virtual ~IsoFileSource() = default;
    // The status of `path`; false when it cannot be read (missing, a dangling
    // link, a loop, no permission).
    virtual bool Status(const std::string& path, IsoFileStatus& status) = 0;
    // The names in the folder `path`, without "." and "..", in byte order, so a
    // folder gives the same image on every file system; false when it cannot
    // be listed.
    virtual bool List(const std::string& path, std::vector<std::string>& names) = 0;
    // Opens `path` for reading; null with `error` set when it cannot.
    virtual std::unique_ptr<IsoSourceFile> Open(const std::string& path, int& error) = 0;
};

// The host's file system.
IsoFileSource& IsoHostFileSource();

} // namespace Qvt
