// What a build reads of the host: its file system, clock and time zone; the
// one place the builder touches POSIX. Status follows symbolic links, as the
// image holds what a link points to; opening never blocks on a FIFO swapped in
// after the status was read.
#include "QvtCoreDLL/IsoBuilder/IsoBuilder.h"
#include "QvtCoreDLL/IsoBuilder/IsoFileSource.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

namespace Qvt {
namespace {

class HostFile final : public IsoSourceFile {
public:
    explicit HostFile(int fd) : mFd(fd) {}
    ~HostFile() override { ::close(mFd); }
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;

    int64_t Read(void* buffer, size_t count, int& error) override
    {
        for (;;) {
            const ssize_t done = ::read(mFd, buffer, count);
            if (done >= 0)
                return done;
            if (errno != EINTR) {
                error = errno;
                return -1;
            }
        }
    }

    bool Size(uint64_t& size, int& error) override
    {
        struct stat st {};
        if (::fstat(mFd, &st) != 0) {
            error = errno;
            return false;
        }
        size = static_cast<uint64_t>(st.st_size);
        return true;
    }

private:
    int mFd;
};

class HostFileSource final : public IsoFileSource {
public:
    bool Status(const std::string& path, IsoFileStatus& status) override
    {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            return false;
        status.kind = S_ISREG(st.st_mode)   ? IsoFileKind::Regular
                      : S_ISDIR(st.st_mode) ? IsoFileKind::Folder
                                            : IsoFileKind::Other;
        status.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
        status.modificationTime = st.st_mtim.tv_sec;
        status.device = st.st_dev;
        status.inode = st.st_ino;
        return true;
    }

    bool List(const std::string& path, std::vector<std::string>& names) override
    {
        names.clear();
        DIR* folder = ::opendir(path.c_str());
        if (folder == nullptr)
            return false;
        struct Closer {
            DIR* d;
            ~Closer() { ::closedir(d); }
        } closer{folder};
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(folder);
            if (entry == nullptr)
                break;
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        }
        if (errno != 0)
            return false;
        std::sort(names.begin(), names.end());
        return true;
    }

    std::unique_ptr<IsoSourceFile> Open(const std::string& path, int& error) override
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            error = errno;
            return nullptr;
        }
        struct stat st {};
        int failure = 0;
        if (::fstat(fd, &st) != 0)
            failure = errno;
        else if (!S_ISREG(st.st_mode))
            failure = EINVAL; // replaced by a FIFO or a device since its status was read
        if (failure != 0) {
            ::close(fd);
            error = failure;
            return nullptr;
        }
        // Regular files ignore O_NONBLOCK for reads; clear it all the same.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        std::unique_ptr<IsoSourceFile> file(new (std::nothrow) HostFile(fd));
        if (!file) {
            ::close(fd);
            throw std::bad_alloc();
        }
        return file;
    }
};

} // namespace

IsoFileSource& IsoHostFileSource()
{
    static HostFileSource source;
    return source;
}

IsoBuilderSeams IsoHostSeams()
{
    return {&IsoHostFileSource(),
            [] { return static_cast<int64_t>(std::time(nullptr)); },
            [](int64_t time, std::tm& local) {
                const time_t t = static_cast<time_t>(time);
                return ::localtime_r(&t, &local) != nullptr;
            }};
}

} // namespace Qvt
