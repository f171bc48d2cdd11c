// What a reader of the host's file system needs: a path's status (links
// followed), a folder's names, a regular file opened for reading without
// ever blocking on a FIFO, the running program's path, the local time of a
// moment.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "Platform/Posix/UniqueFd.h"

namespace Qvt::Posix {

enum class EFileKind : uint8_t { Regular, Folder, Other };

struct SFileStatus {
    EFileKind kind = EFileKind::Other;
    uint64_t size = 0; // of a regular file; 0 otherwise
    int64_t modificationTime = 0; // seconds since 1970
    uint64_t device = 0;
    uint64_t inode = 0;
};

// How OpenFile treats a missing file: fail, create it, or create it and
// fail when it is there.
enum class ECreation : uint8_t { OpenOnly, OpenOrCreate, CreateOnly };

// Opens `path` with the open(2) `flags` (O_CREAT and O_EXCL aside) as
// `creation` asks, a new file with mode 0666 before the umask: the
// descriptor, or -1 with errno set. `existed` tells whether the file was
// there before; a file another opener creates between the two tries is
// opened as it is.
int OpenFile(const std::string& path, int flags, ECreation creation, bool& existed);

// The status of what `path` names, links followed; false when there is none.
bool FileStatusOf(const std::string& path, SFileStatus& status);

// The size of an open file; 0, or the errno of the failure.
int FileSizeOf(int fd, uint64_t& size);

// The names in a folder but "." and "..", sorted bytewise; false when the
// folder cannot be read.
bool ListFolder(const std::string& path, std::vector<std::string>& names);

// Opens `path` for reading when it is a regular file; the opening never
// blocks, as on a FIFO swapped in after a status was read. An invalid
// descriptor and the errno (EINVAL for what is not a regular file) on failure.
CUniqueFd OpenRegularFile(const std::string& path, int& error);

// The running program's path: 0, or the errno.
int ProgramPath(std::string& path);

// The seconds since 1970 now, and a moment in the local time zone.
int64_t SecondsNow();
bool LocalTimeOf(int64_t seconds, std::tm& local);

} // namespace Qvt::Posix
