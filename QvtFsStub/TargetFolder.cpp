/*
 * Creates and looks up entries below the extraction's target folder, reaching each one a folder at
 * a time with *at calls from the descriptor Open holds. OpenParent walks the folders of a relative
 * path and makes missing ones on request. HeldParent keeps the last parent it reached, so members
 * of one folder share one walk. Resolve matches names against cached folder listings keyed with
 * ASCII letters uppercased, and NoteMade adds what this code creates to those listings, which are
 * otherwise read only once.
 */
#include "QvtFsStub/TargetFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "Base/LastError.h"
#include "Platform/Posix/FolderAt.h"

namespace Qvt {

using Posix::CUniqueFd;

namespace {

// Resolve's answer when a name matches more than one entry and the entries differ only in letter
// case.
constexpr CErrorState kAmbiguousName{eQvtError_StringOperation, 2};

// Only a to z change, so "ReadMe.txt" gives "README.TXT"; non-ASCII bytes stay as they are and
// never match across case.
std::string AsciiUpper(std::string_view name)
{
    std::string upper(name);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

// The folder part of `relative` ("" when it has no '/').
std::string_view FolderOf(std::string_view relative)
{
    // "a/b/c" gives "a/b", and "c" gives "", the target itself.
    const size_t slash = relative.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
}

CErrorState OpenFailed(int error)
{
    // The errno is carried as its Win32 error code.
    return CErrorState(eQvtError_FileOpen, Win32::Win32ErrorFromErrno(error));
}

// The failure of an open of `name` in `folder` that failed with `error`:
// refused when the name is a link.
CErrorState FailureAt(int folder, const std::string& name, int error)
{
    // The entry is looked at after the failure, so a link gives kTargetLinkRefused whatever the
    // error was.
    return Posix::EntryKindAt(folder, name) == Posix::EEntryKind::Link ? kTargetLinkRefused : OpenFailed(error);
}

} // namespace

std::string_view LastName(std::string_view relative)
{
    const size_t slash = relative.rfind('/');
    // "a/b/c" gives "c", and "c" gives itself.
    return slash == std::string_view::npos ? relative : relative.substr(slash + 1);
}

CErrorState CTargetFolder::Open(const std::string& hostPath)
{
    int error = 0;
    // On failure the folder held before stays.
    CUniqueFd folder = Posix::HoldFolder(hostPath, error);
    if (!folder.Valid())
        return OpenFailed(error);
    mFolder = std::move(folder);
    mPath = hostPath;
    return {};
}

CErrorState CTargetFolder::OpenParent(std::string_view relative, bool create, CUniqueFd& parent) const
{
    const std::string_view whole = relative;
    int error = 0;
    // A copy of the target's descriptor, so the walk moves the copy and not mFolder.
    CUniqueFd current = Posix::HoldSameFolder(mFolder.Get(), error);
    if (!current.Valid())
        return OpenFailed(error);
    size_t slash;
    // Only the parts before the last '/' are opened: "a/b/c" opens a, then b, and leaves c to the
    // caller, while a name with no '/' answers the target itself.
    while ((slash = relative.find('/')) != std::string_view::npos) {
        const std::string name(relative.substr(0, slash));
        relative.remove_prefix(slash + 1);
        CUniqueFd next = Posix::HoldFolderAt(current.Get(), name, error);
        if (!next.Valid() && error == ENOENT && create) {
            const int made = Posix::MakeFolderAt(current.Get(), name);
            // EEXIST is let through because the name exists; the reopen below decides whether it
            // is a folder.
            if (made != 0 && made != EEXIST)
                return OpenFailed(made);
            if (made == 0)
                NoteMade(whole.substr(0, whole.size() - relative.size() - 1), true);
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
    CErrorState error;
    const int parent = HeldParent(relative, error);
    // A parent that cannot be reached means the entry is missing, unless the path runs through a
    // link, which is refused.
    if (parent < 0)
        return error == kTargetLinkRefused ? error : CErrorState();
    switch (Posix::EntryKindAt(parent, std::string(LastName(relative)))) {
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
    // Every missing folder on the way is made first, then the last name itself.
    if (CErrorState error = OpenParent(relative, true, parent); error.IsError())
        return error;
    const std::string name(LastName(relative));
    const int made = Posix::MakeFolderAt(parent.Get(), name);
    if (made == 0) {
        NoteMade(relative, true);
        return {};
    }
    // Any error but EEXIST is the answer, with links told apart.
    if (made != EEXIST)
        return FailureAt(parent.Get(), name, made);
    // Only a folder opens so.
    int error = 0;
    const CUniqueFd existing = Posix::HoldFolderAt(parent.Get(), name, error);
    return existing.Valid() ? CErrorState() : FailureAt(parent.Get(), name, error);
}

CErrorState CTargetFolder::CreateFile(std::string_view relative, CUniqueFd& file) const
{
    CErrorState failure;
    // Parents are never made here, so a member in a new folder needs MakeFolders first.
    const int parent = HeldParent(relative, failure);
    if (parent < 0)
        return failure;
    const std::string name(LastName(relative));
    int error = 0;
    CUniqueFd created = Posix::CreateFileAt(parent, name, error);
    if (!created.Valid())
        return FailureAt(parent, name, error);
    NoteMade(relative, false);
    file = std::move(created);
    return {};
}

CErrorState CTargetFolder::CreateNewFile(std::string_view relative, CUniqueFd& file) const
{
    CErrorState failure;
    const int parent = HeldParent(relative, failure);
    if (parent < 0)
        return failure;
    // O_EXCL fails on any existing entry, a link included, and the failure is reported as an open
    // failure without the link check CreateFile makes.
    const int made = ::openat(parent, std::string(LastName(relative)).c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (made < 0)
        return OpenFailed(errno);
    NoteMade(relative, false);
    file = CUniqueFd(made);
    return {};
}

bool CTargetFolder::RemoveCreatedFile(std::string_view relative) const
{
    CErrorState failure;
    const int parent = HeldParent(relative, failure);
    return parent >= 0 && ::unlinkat(parent, std::string(LastName(relative)).c_str(), 0) == 0;
}

// If the target holds only "DOCS", the names {"Docs", "readme.txt"} take "DOCS" as the one alike
// entry. If DOCS then holds "README.TXT" and "ReadMe.txt" and neither is exact, the answer is
// kAmbiguousName with `relative` cleared.
CErrorState CTargetFolder::Resolve(const std::vector<std::string>& names, std::string& relative) const
{
    relative.clear();
    bool searching = true;
    for (const std::string& name : names) {
        std::string_view taken = name;
        if (searching) {
            const TListing* listing = Listing(relative);
            // A folder with no listing is not there, so it and every later name are taken as
            // given.
            searching = listing != nullptr;
            if (searching) {
                const auto [first, last] = listing->equal_range(AsciiUpper(name));
                bool exact = false;
                size_t alike = 0;
                for (auto entry = first; entry != last; ++entry) {
                    exact = exact || entry->second == name;
                    ++alike;
                }
                if (!exact && alike > 1) {
                    relative.clear();
                    return kAmbiguousName;
                }
                if (!exact && alike == 1)
                    taken = first->second;
                // An unmatched name also ends the search, because a folder still to be made holds
                // nothing to match.
                searching = exact || alike == 1;
            }
        }
        if (!relative.empty())
            relative += '/';
        relative += taken;
    }
    return {};
}

int CTargetFolder::HeldParent(std::string_view relative, CErrorState& error) const
{
    const std::string_view folder = FolderOf(relative);
    // Top-level names have the folder "", and consecutive names in one folder reuse mHeld.
    if (!mHeld.Valid() || folder != mHeldPath) {
        CUniqueFd parent;
        // On failure mHeld and mHeldPath keep the folder held before.
        if (error = OpenParent(relative, false, parent); error.IsError())
            return -1;
        mHeld = std::move(parent);
        mHeldPath = folder;
    }
    return mHeld.Get();
}

const CTargetFolder::TListing* CTargetFolder::Listing(const std::string& folder) const
{
    // Each folder is read from disk once; later changes show only as NoteMade adds them.
    if (const auto known = mListings.find(folder); known != mListings.end())
        return &known->second;
    int fd = -1;
    if (folder.empty()) {
        fd = ::openat(mFolder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
        CUniqueFd parent;
        if (OpenParent(folder, false, parent).IsntError())
            fd = ::openat(parent.Get(), std::string(LastName(folder)).c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0)
        return nullptr;
    DIR* const entries = ::fdopendir(fd);
    if (entries == nullptr) {
        ::close(fd);
        return nullptr;
    }
    TListing listing;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            listing.emplace(AsciiUpper(name), name);
    }
    ::closedir(entries);
    return &mListings.emplace(folder, std::move(listing)).first->second;
}

void CTargetFolder::NoteMade(std::string_view relative, bool isFolder) const
{
    // A folder just made is empty.
    if (isFolder)
        mListings.try_emplace(std::string(relative));
    const auto folder = mListings.find(std::string(FolderOf(relative)));
    // A parent never listed needs no note, because it is read from disk when first needed.
    if (folder == mListings.end())
        return;
    const std::string_view name = LastName(relative);
    const auto [first, last] = folder->second.equal_range(AsciiUpper(name));
    for (auto entry = first; entry != last; ++entry) {
        // The exact name is already listed; a second copy would look ambiguous to Resolve.
        if (entry->second == name)
            return;
    }
    folder->second.emplace(AsciiUpper(name), name);
}

} // namespace Qvt
