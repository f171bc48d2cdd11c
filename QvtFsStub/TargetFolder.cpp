#include "QvtFsStub/TargetFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Win32/LastError.h"

namespace Qvt {
namespace {

constexpr CErrorState kRefused{eQvtError_HeaderMalformed};

CErrorState OpenFailed(int error)
{
    return CErrorState(eQvtError_FileOpen, Win32::Win32ErrorFromErrno(error));
}

bool IsLink(int folder, const std::string& name)
{
    struct stat status {};
    return fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
}

// The failure of an open of `name` in `folder` that failed with `error`:
// refused when the name is a link.
CErrorState FailureAt(int folder, const std::string& name, int error)
{
    return IsLink(folder, name) ? kRefused : OpenFailed(error);
}

// Opens the folder `name` in `folder` by itself, never through a link.
int OpenFolderAt(int folder, const std::string& name)
{
    return openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace

CDescriptor& CDescriptor::operator=(CDescriptor&& other) noexcept
{
    if (this != &other) {
        Reset();
        mFd = other.Release();
    }
    return *this;
}

bool CDescriptor::Reset()
{
    if (mFd < 0)
        return true;
    const bool closed = close(mFd) == 0;
    mFd = -1;
    return closed;
}

std::string_view LastName(std::string_view relative)
{
    const size_t slash = relative.rfind('/');
    return slash == std::string_view::npos ? relative : relative.substr(slash + 1);
}

CErrorState CTargetFolder::Open(const std::string& hostPath)
{
    CDescriptor folder(open(hostPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.IsOpen())
        return OpenFailed(errno);
    mFolder = std::move(folder);
    mPath = hostPath;
    return {};
}

CErrorState CTargetFolder::OpenParent(std::string_view relative, bool create, CDescriptor& parent) const
{
    CDescriptor current(fcntl(mFolder.Get(), F_DUPFD_CLOEXEC, 0));
    if (!current.IsOpen())
        return OpenFailed(errno);
    size_t slash;
    while ((slash = relative.find('/')) != std::string_view::npos) {
        const std::string name(relative.substr(0, slash));
        relative.remove_prefix(slash + 1);
        int next = OpenFolderAt(current.Get(), name);
        if (next < 0 && errno == ENOENT && create) {
            if (mkdirat(current.Get(), name.c_str(), 0777) != 0 && errno != EEXIST)
                return OpenFailed(errno);
            next = OpenFolderAt(current.Get(), name);
        }
        if (next < 0)
            return FailureAt(current.Get(), name, errno);
        current = CDescriptor(next);
    }
    parent = std::move(current);
    return {};
}

CErrorState CTargetFolder::Lookup(std::string_view relative, EEntryKind& kind) const
{
    kind = EEntryKind::Missing;
    CDescriptor parent;
    if (CErrorState error = OpenParent(relative, false, parent); error.IsError())
        return error == kRefused ? error : CErrorState();
    struct stat status {};
    const std::string name(LastName(relative));
    if (fstatat(parent.Get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    if (S_ISLNK(status.st_mode))
        return kRefused;
    kind = S_ISREG(status.st_mode)   ? EEntryKind::File
           : S_ISDIR(status.st_mode) ? EEntryKind::Folder
                                     : EEntryKind::Other;
    return {};
}

CErrorState CTargetFolder::MakeFolders(std::string_view relative) const
{
    CDescriptor parent;
    if (CErrorState error = OpenParent(relative, true, parent); error.IsError())
        return error;
    const std::string name(LastName(relative));
    if (mkdirat(parent.Get(), name.c_str(), 0777) == 0)
        return {};
    if (errno != EEXIST)
        return FailureAt(parent.Get(), name, errno);
    // Only a folder opens so.
    const CDescriptor existing(OpenFolderAt(parent.Get(), name));
    return existing.IsOpen() ? CErrorState() : FailureAt(parent.Get(), name, errno);
}

CErrorState CTargetFolder::CreateFile(std::string_view relative, CDescriptor& file) const
{
    CDescriptor parent;
    if (CErrorState error = OpenParent(relative, false, parent); error.IsError())
        return error;
    const std::string name(LastName(relative));
    // Not blocking, so that a FIFO in the member's place cannot hold the
    // run; only a regular file is taken.
    CDescriptor created(
        openat(parent.Get(), name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!created.IsOpen())
        return FailureAt(parent.Get(), name, errno);
    struct stat status {};
    if (fstat(created.Get(), &status) != 0)
        return OpenFailed(errno);
    if (!S_ISREG(status.st_mode))
        return OpenFailed(EACCES);
    if (ftruncate(created.Get(), 0) != 0 || fcntl(created.Get(), F_SETFL, 0) != 0)
        return OpenFailed(errno);
    file = std::move(created);
    return {};
}

} // namespace Qvt
