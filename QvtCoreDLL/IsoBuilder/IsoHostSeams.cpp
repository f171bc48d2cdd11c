// What a build reads of the host: its file system, clock and time zone,
// through the platform's POSIX helpers. Status follows symbolic links, as the
// image holds what a link points to; opening never blocks on a FIFO swapped in
// after the status was read.
#include "QvtCoreDLL/IsoBuilder/IsoBuilder.h"
#include "QvtCoreDLL/IsoBuilder/IsoFileSource.h"

#include <cerrno>
#include <memory>
#include <new>
#include <utility>

#include "Platform/Posix/Files.h"
#include "Platform/Posix/Transfer.h"

namespace Qvt {
namespace {

class HostFile final : public IsoSourceFile {
public:
    explicit HostFile(Posix::CUniqueFd fd) : mFd(std::move(fd)) {}

    int64_t Read(void* buffer, size_t count, int& error) override
    {
        const int64_t done = Posix::ReadSome(mFd.Get(), buffer, count);
        if (done < 0)
            error = errno;
        return done;
    }

    bool Size(uint64_t& size, int& error) override
    {
        error = Posix::FileSizeOf(mFd.Get(), size);
        return error == 0;
    }

private:
    Posix::CUniqueFd mFd;
};

IsoFileKind KindOf(Posix::EFileKind kind)
{
    switch (kind) {
    case Posix::EFileKind::Regular:
        return IsoFileKind::Regular;
    case Posix::EFileKind::Folder:
        return IsoFileKind::Folder;
    default:
        return IsoFileKind::Other;
    }
}

class HostFileSource final : public IsoFileSource {
public:
    bool Status(const std::string& path, IsoFileStatus& status) override
    {
        Posix::SFileStatus host;
        if (!Posix::FileStatusOf(path, host))
            return false;
        status.kind = KindOf(host.kind);
        status.size = host.size;
        status.modificationTime = host.modificationTime;
        status.device = host.device;
        status.inode = host.inode;
        return true;
    }

    bool List(const std::string& path, std::vector<std::string>& names) override
    {
        return Posix::ListFolder(path, names);
    }

    std::unique_ptr<IsoSourceFile> Open(const std::string& path, int& error) override
    {
        Posix::CUniqueFd fd = Posix::OpenRegularFile(path, error);
        if (!fd.Valid())
            return nullptr;
        std::unique_ptr<IsoSourceFile> file(new (std::nothrow) HostFile(std::move(fd)));
        if (!file)
            throw std::bad_alloc();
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
    return {&IsoHostFileSource(), &Posix::SecondsNow, &Posix::LocalTimeOf};
}

} // namespace Qvt
