#include "QvtFsStub/TargetFolder.h"

#include <cerrno>

#include "Platform/Posix/FolderAt.h"
#include "Platform/Win32/LastError.h"

namespace Qvt {

using Posix::CUniqueFd;

namespace {

CErrorState OpenFailed(int error)
{
    return CErrorState(eQvtError_FileOpen, Win32::Win32ErrorFromErrno(error));
}

// The failure of an open of `name` in `folder` that failed with `error`:
// refused when the name is a link.
CErrorState FailureAt(int folder, const std::string& name, int error)
{
    return Posix::EntryKindAt(folder, name) == Posix::EEntryKind::Link ? kTargetLinkRefused : OpenFailed(error);
}

} // namespace

std::string_view LastName(std::string_view relative)
{
    const size_t slash = relative.rfind('/');
    return slash == std::string_view::npos ? relative : relative.substr(slash + 1);
}

CErrorState CTargetFolder::Open(const std::string& hostPath)
{
    int error = 0;
    CUniqueFd folder = Posix::HoldFolder(hostPath, error);
    if (!folder.Valid())
        return OpenFailed(error);
    mFolder = std::move(folder);
    mPath = hostPath;
    return {};
}

CErrorState CTargetFolder::OpenParent(std::string_view relative, bool create, CUniqueFd& parent) const
{
    int error = 0;
    CUniqueFd current = Posix::HoldSameFolder(mFolder.Get(), error);
    if (!current.Valid())
        return OpenFailed(error);
    size_t slash;
    while ((slash = relative.find('/')) != std::string_view::npos) {
        const std::string name(relative.substr(0, slash));
        relative.remove_prefix(slash + 1);
        CUniqueFd next = Posix::HoldFolderAt(current.Get(), name, error);
        if (!next.Valid() && error == ENOENT && create) {
            if (const int made = Posix::MakeFolderAt(current.Get(), name); made != 0 && made != EEXIST)
                return OpenFailed(made);
            next = Posix::HoldFolderAt(current.Get(), name, error);
        }
        if (!next.Valid())
            return FailureAt(current.Get(), name, error);
        current = std::move(next);
    }
    parent = std::move(current);
    return {};
}

CErrorState CTargetFolder::Lookup(std::string_view relative, EEntryKind& kind) const
{
    kind = EEntryKind::Missing;
    CUniqueFd parent;
    if (CErrorState error = OpenParent(relative, false, parent); error.IsError())
        return error == kTargetLinkRefused ? error : CErrorState();
    switch (Posix::EntryKindAt(parent.Get(), std::string(LastName(relative)))) {
    case Posix::EEntryKind::Missing:
        return {};
    case Posix::EEntryKind::Link:
        return kTargetLinkRefused;
    case Posix::EEntryKind::Regular:
        kind = EEntryKind::File;
        return {};
    case Posix::EEntryKind::Folder:
        kind = EEntryKind::Folder;
        return {};
    case Posix::EEntryKind::Other:
        kind = EEntryKind::Other;
        return {};
    }
    return {};
}

CErrorState CTargetFolder::MakeFolders(std::string_view relative) const
{
    CUniqueFd parent;
    if (CErrorState error = OpenParent(relative, true, parent); error.IsError())
        return error;
    const std::string name(LastName(relative));
    const int made = Posix::MakeFolderAt(parent.Get(), name);
    if (made == 0)
        return {};
    if (made != EEXIST)
        return FailureAt(parent.Get(), name, made);
    // Only a folder opens so.
    int error = 0;
    const CUniqueFd existing = Posix::HoldFolderAt(parent.Get(), name, error);
    return existing.Valid() ? CErrorState() : FailureAt(parent.Get(), name, error);
}

CErrorState CTargetFolder::CreateFile(std::string_view relative, CUniqueFd& file) const
{
    CUniqueFd parent;
    if (CErrorState error = OpenParent(relative, false, parent); error.IsError())
        return error;
    const std::string name(LastName(relative));
    int error = 0;
    CUniqueFd created = Posix::CreateFileAt(parent.Get(), name, error);
    if (!created.Valid())
        return FailureAt(parent.Get(), name, error);
    file = std::move(created);
    return {};
}

} // namespace Qvt
