/*
 * Thin wrappers over POSIX file calls that report failure through return values, errno codes or
 * out-parameters. They open or create a file in a chosen creation mode, read a path's status or a
 * descriptor's size, and list a folder in sorted order. They also open a path only when it is a
 * regular file, find the running program's path through /proc, and read the clock and the local
 * time. The functions share no state, and each one stands alone.
 */
#include "Platform/Posix/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Qvt::Posix {

// With CreateOnly the open fails when the file exists. Otherwise an existing file is opened, and
// unless the mode is OpenOnly a missing one is created with O_EXCL. If that create hits EEXIST
// because another opener made the file between the two opens, the loop starts over and opens it.
// existed tells which of the two opens produced the returned descriptor.
int OpenFile(const std::string& path, int flags, ECreation creation, bool& existed)
{
    for (;;) {
        if (creation == ECreation::CreateOnly) {
            existed = false;
            return ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
        }
        int fd = ::open(path.c_str(), flags);
        if (fd >= 0 || errno != ENOENT || creation == ECreation::OpenOnly) {
            existed = true;
            return fd;
        }
        fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0 || errno != EEXIST) {
            existed = false;
            return fd;
        }
        // Another opener created it meanwhile: open what is there now.
    }
}

// Uses stat, so symbolic links are followed. size is kept only for regular files and is 0 for
// folders and others; modificationTime holds whole seconds.
bool FileStatusOf(const std::string& path, SFileStatus& status)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    status.kind = S_ISREG(st.st_mode)   ? EFileKind::Regular
                  : S_ISDIR(st.st_mode) ? EFileKind::Folder
                                        : EFileKind::Other;
    status.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    status.modificationTime = st.st_mtim.tv_sec;
    status.device = st.st_dev;
    status.inode = st.st_ino;
    return true;
}

int FileSizeOf(int fd, uint64_t& size)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return errno;
    size = static_cast<uint64_t>(st.st_size);
    return 0;
}

bool ListFolder(const std::string& path, std::vector<std::string>& names)
{
    names.clear();
    DIR* folder = ::opendir(path.c_str());
    if (folder == nullptr)
        return false;
    // Closes the folder on every return below, the error return included.
    struct Closer {
        DIR* d;
        ~Closer() { ::closedir(d); }
    } closer{folder};
    for (;;) {
        // readdir answers null both at the end and on error, so errno is cleared first and checked
        // after the loop to tell the two apart.
        errno = 0;
        const dirent* entry = ::readdir(folder);
        if (entry == nullptr)
            break;
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    if (errno != 0)
        return false;
    // Sorted so callers get one order whatever order readdir gives.
    std::sort(names.begin(), names.end());
    return true;
}

CUniqueFd OpenRegularFile(const std::string& path, int& error)
{
    // O_NONBLOCK keeps the open from waiting when the path names a FIFO with no writer, and
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    CUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.Valid()) {
        error = errno;
        return fd;
    }
    struct stat st {};
    int failure = 0;
    // The type check is made on the opened descriptor, so it describes the very object that will
    // be read.
    if (::fstat(fd.Get(), &st) != 0)
        failure = errno;
    else if (!S_ISREG(st.st_mode))
        failure = EINVAL; // replaced by a FIFO or a device since its status was read
    if (failure != 0) {
        error = failure;
        return CUniqueFd();
    }
    // Regular files ignore O_NONBLOCK for reads; clear it all the same.
    ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int ProgramPath(std::string& path)
{
    // readlink adds no terminating zero and cuts a longer target without saying so. A result that
    // fills the buffer may therefore be cut, and the buffer doubles until the length comes out
    // shorter: a 300-byte path fills 256 bytes, then fits in 512.
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return errno;
        if (static_cast<size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<size_t>(length));
            path = std::move(buffer);
            return 0;
        }
        buffer.resize(buffer.size() * 2);
    }
}

int64_t SecondsNow()
{
    return static_cast<int64_t>(std::time(nullptr));
}

bool LocalTimeOf(int64_t seconds, std::tm& local)
{
    const time_t t = static_cast<time_t>(seconds);
    // localtime_r writes into the caller's struct and answers null when the seconds cannot be
    // converted; that becomes false.
    return ::localtime_r(&t, &local) != nullptr;
}

} // namespace Qvt::Posix
