/*
 * Keeps the shared message state as files under the state root's run/msg folder: a win folder with
 * one small entry file per window handle, a names folder with one file per registered message
 * name, and a last-window counter. Shared folders and files are made with their final modes under
 * temporary names, then renamed or linked into place. Steps that must not overlap across
 * processes, taking the next handle or adding a name, hold an flock on the counter file or the
 * names folder through CLockedFile. Ready folders and known name ids are also cached in the
 * process behind gCacheLock.
 */
#include "Platform/Messages/MessageStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Posix/UniqueFd.h"
#include "Platform/StateRoot/StateRoot.h"

namespace Qvt::Messages {
namespace {

// Sticky and writable by all: every user may add files, but only a file's owner may remove it.
constexpr mode_t kSharedFolderMode = 01777;
constexpr mode_t kSharedFileMode = 0666;
// Entry and name files are readable by all and writable only by the user who made them, so a
// file's owner stands behind its content.
constexpr mode_t kPublicFileMode = 0644;
constexpr size_t kMaxEntrySize = 64;

bool FailErrno()
{
    Win32::SetLastError(Win32::Win32ErrorFromErrno(errno));
    return false;
}

// A folder that every user may add to and only owners remove from. It is
// made under a temporary name and moved into place, so that nobody sees it
// before its mode is set.
bool EnsureSharedFolder(const std::string& path)
{
    struct stat st;
    // lstat is used, so a symbolic link at path counts as not a folder and fails with ENOTDIR.
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return true;
        errno = ENOTDIR;
        return FailErrno();
    }
    std::string temporary = path + ".XXXXXX";
    if (::mkdtemp(temporary.data()) == nullptr)
        return FailErrno();
    // chmod sets the final mode on the folder, which mkdtemp creates as 0700. RENAME_NOREPLACE
    // keeps a folder that another process moved into place first, and EEXIST then counts as
    // success.
    if (::chmod(temporary.c_str(), kSharedFolderMode) != 0 ||
        (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0 &&
         errno != EEXIST)) {
        const int error = errno;
        ::rmdir(temporary.c_str());
        errno = error;
        return FailErrno();
    }
    ::rmdir(temporary.c_str()); // still there when another process made the folder first
    return true;
}

// A file every user may write, made like the shared folders: complete with
// its mode before it appears under its name.
bool EnsureSharedFile(const std::string& path)
{
    // An existing path of any type is accepted.
    if (::access(path.c_str(), F_OK) == 0)
        return true;
    std::string temporary = path + ".XXXXXX";
    Posix::CUniqueFd fd(::mkstemp(temporary.data()));
    if (!fd.Valid())
        return FailErrno();
    const bool made = ::fchmod(fd.Get(), kSharedFileMode) == 0 &&
                      (::link(temporary.c_str(), path.c_str()) == 0 || errno == EEXIST);
    const int error = errno;
    ::unlink(temporary.c_str());
    errno = error;
    return made || FailErrno();
}

// Reads a small regular file whole; nothing when it is not one or is longer
// than `limit`.
std::optional<std::string> ReadSmallFile(int folder, const char* name, size_t limit, uid_t* owner)
{
    // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open of a FIFO from blocking;
    // the S_ISREG check then refuses anything that is not a regular file.
    Posix::CUniqueFd fd(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<size_t>(st.st_size) > limit)
        return std::nullopt;
    // One byte more than limit, so a file that grew after fstat shows up as got > limit and is
    // refused.
    std::string text(limit + 1, '\0');
    const ssize_t got = ::pread(fd.Get(), text.data(), text.size(), 0);
    if (got < 0 || static_cast<size_t>(got) > limit)
        return std::nullopt;
    text.resize(static_cast<size_t>(got));
    if (owner != nullptr)
        *owner = st.st_uid;
    return text;
}

// Writes a new file that everyone may read; fails when the name exists.
bool WriteNewPublicFile(int folder, const char* name, std::string_view text)
{
    // O_EXCL makes creating the file the claim on the name: of two processes writing one name only
    // one succeeds, and the other sees EEXIST.
    Posix::CUniqueFd fd(::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPublicFileMode));
    if (!fd.Valid())
        return FailErrno();
    // fchmod sets the mode again because the umask may have narrowed the one given to openat. A
    // failed or short write unlinks the file, so the name is free again.
    if (::fchmod(fd.Get(), kPublicFileMode) != 0 ||
        ::write(fd.Get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        const int error = errno;
        ::unlinkat(folder, name, 0);
        errno = error;
        return FailErrno();
    }
    return true;
}

// A file or folder opened and locked for the holder's life, so that one
// process at a time reads and changes the table it stands for.
class CLockedFile {
public:
    // A failed open or a failed flock leaves the object invalid; a lock interrupted by EINTR is
    // tried again.
    CLockedFile(const std::string& path, int flags)
        : mFd(::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC))
    {
        while (mFd.Valid() && ::flock(mFd.Get(), LOCK_EX) != 0) {
            if (errno != EINTR)
                mFd.Reset();
        }
    }
    ~CLockedFile()
    {
        if (mFd.Valid())
            ::flock(mFd.Get(), LOCK_UN);
    }

    int Get() const { return mFd.Get(); }
    bool Valid() const { return mFd.Valid(); }

private:
    Posix::CUniqueFd mFd;
};

// Changes only ASCII a to z, so the cache key treats names that differ only in those letters' case
// as the same.
std::string Upper(std::string_view name)
{
    std::string upper(name);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

std::mutex gCacheLock;
// Folders known to exist, and the ids of names known to this process, by
// folder; neither changes while the folder exists.
std::set<std::string> gReadyFolders;
std::map<std::string, UINT> gMessageIds;

} // namespace

std::string MessageFolder()
{
    const std::string root = Win32::StateRoot();
    const std::string folder = root + "/run/msg";
    {
        std::lock_guard lock(gCacheLock);
        // A cached folder is not checked again, so one removed later is not made again by this
        // process.
        if (gReadyFolders.count(folder) != 0)
            return folder;
    }
    // Each level is made parent first. On failure the folder stays uncached, so the next call
    // tries again, and an empty string comes back with the last error set.
    if (!EnsureSharedFolder(root + "/run") || !EnsureSharedFolder(folder) ||
        !EnsureSharedFolder(folder + "/win") || !EnsureSharedFolder(folder + "/names") ||
        !EnsureSharedFile(folder + "/last-window"))
        return {};
    std::lock_guard lock(gCacheLock);
    gReadyFolders.insert(folder);
    return folder;
}

std::string EndpointPath(const std::string& folder, uint64_t endpoint)
{
    // Room for the slash, 16 hex digits and the NUL; endpoint 0x2a gives /000000000000002a.
    char name[24];
    std::snprintf(name, sizeof name, "/%016llx", static_cast<unsigned long long>(endpoint));
    return folder + name;
}

uint32_t TakeWindowHandle(const std::string& folder)
{
    // The flock on last-window is held until return, so no two processes take the same handle.
    CLockedFile counter(folder + "/last-window", O_RDWR);
    char text[32];
    const ssize_t got = counter.Valid() ? ::pread(counter.Get(), text, sizeof text, 0) : -1;
    if (got < 0) {
        FailErrno();
        return 0;
    }
    // A counter that does not parse falls back to the highest handle listed in win, or to 0 when
    // there is none.
    std::optional<uint32_t> last = ParseLastHandle(std::string_view(text, static_cast<size_t>(got)));
    if (!last) {
        const std::vector<uint32_t> handles = ListWindowHandles(folder);
        last = handles.empty() ? 0 : handles.back();
    }
    // 0xFFFFFFFF would wrap to 0 when incremented, so handles run out there.
    if (*last == 0xFFFFFFFF) {
        Win32::SetLastError(Win32::ERROR_NO_MORE_USER_HANDLES);
        return 0;
    }
    // Never below kFirstWindowHandle: a last handle of 0 gives kFirstWindowHandle.
    const uint32_t next = std::max(*last + 1, kFirstWindowHandle);
    const std::string line = FormatLastHandle(next);
    // ftruncate cuts off any tail left by a longer earlier content of the file.
    if (::pwrite(counter.Get(), line.data(), line.size(), 0) != static_cast<ssize_t>(line.size()) ||
        ::ftruncate(counter.Get(), static_cast<off_t>(line.size())) != 0) {
        FailErrno();
        return 0;
    }
    return next;
}

bool WriteWindowEntry(const std::string& folder, uint32_t handle, const WindowEntry& entry)
{
    Posix::CUniqueFd windows(::open((folder + "/win").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!windows.Valid())
        return FailErrno();
    // The write fails when the handle's file already exists, and that is reported as
    // ERROR_ALREADY_EXISTS.
    if (!WriteNewPublicFile(windows.Get(), FormatHandleName(handle).c_str(), FormatWindowEntry(entry))) {
        if (errno == EEXIST)
            Win32::SetLastError(Win32::ERROR_ALREADY_EXISTS);
        return false;
    }
    return true;
}

std::optional<WindowEntry> ReadWindowEntry(const std::string& folder, uint32_t handle)
{
    Posix::CUniqueFd windows(::open((folder + "/win").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!windows.Valid())
        return std::nullopt;
    uid_t owner = 0;
    const std::optional<std::string> text =
        ReadSmallFile(windows.Get(), FormatHandleName(handle).c_str(), kMaxEntrySize, &owner);
    if (!text)
        return std::nullopt;
    std::optional<WindowEntry> entry = ParseWindowEntry(*text);
    // The owner written in the entry must equal the uid that owns the file; otherwise the lookup
    // fails as if there were no entry.
    if (!entry || entry->owner != owner)
        return std::nullopt;
    return entry;
}

void RemoveWindowEntry(const std::string& folder, uint32_t handle)
{
    ::unlink((folder + "/win/" + FormatHandleName(handle)).c_str());
}

std::vector<uint32_t> ListWindowHandles(const std::string& folder)
{
    std::vector<uint32_t> handles;
    DIR* windows = ::opendir((folder + "/win").c_str());
    if (windows == nullptr)
        return handles;
    while (const dirent* item = ::readdir(windows)) {
        // ., .. and any other name that does not parse as a handle are skipped.
        if (const std::optional<uint32_t> handle = ParseHandleName(item->d_name))
            handles.push_back(*handle);
    }
    ::closedir(windows);
    // Sorted ascending, so TakeWindowHandle takes back() as the highest handle.
    std::sort(handles.begin(), handles.end());
    return handles;
}

UINT FindOrAddMessageName(const std::string& folder, std::string_view name)
{
    // The folder is part of the key, so different state roots keep separate ids.
    const std::string key = folder + '\n' + Upper(name);
    {
        std::lock_guard lock(gCacheLock);
        if (const auto known = gMessageIds.find(key); known != gMessageIds.end())
            return known->second;
    }

    // The flock on the names folder is held through both the scan and the add, so two processes
    // cannot give one name two ids.
    CLockedFile names(folder + "/names", O_RDONLY | O_DIRECTORY);
    // The listing gets its own duplicate because closedir closes the descriptor it owns, while
    // names still needs one to read files and to unlock.
    Posix::CUniqueFd listingFd(names.Valid() ? ::dup(names.Get()) : -1);
    DIR* listing = listingFd.Valid() ? ::fdopendir(listingFd.Get()) : nullptr;
    if (listing == nullptr) {
        FailErrno();
        return 0;
    }
    listingFd.Release(); // the listing owns it now
    ::rewinddir(listing);
    UINT found = 0;
    // Starts one below kFirstMessageId, so that with no ids stored the first one tried is
    // kFirstMessageId.
    UINT highest = kFirstMessageId - 1;
    while (const dirent* item = ::readdir(listing)) {
        const std::optional<UINT> id = ParseMessageIdName(item->d_name);
        if (!id)
            continue;
        highest = std::max(highest, *id);
        const std::optional<std::string> stored =
            ReadSmallFile(names.Get(), item->d_name, kMaxMessageNameSize, nullptr);
        // Of several files naming one message, the lowest id wins, so every process settles on the
        // same id.
        if (stored && ValidMessageName(*stored) && SameMessageName(*stored, name) && (found == 0 || *id < found))
            found = *id;
    }
    ::closedir(listing);

    // Ids are tried upward from one above the highest. EEXIST moves on to the next id, and any
    // other error returns 0 with the last error set.
    for (UINT id = highest + 1; found == 0 && id <= kLastMessageId; ++id) {
        if (WriteNewPublicFile(names.Get(), FormatMessageIdName(id).c_str(), name))
            found = id;
        else if (errno != EEXIST)
            return 0;
    }
    // Every id up to kLastMessageId is taken.
    if (found == 0) {
        Win32::SetLastError(Win32::ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    // Only an id that was found is cached, so a failed call is tried in full next time.
    std::lock_guard lock(gCacheLock);
    gMessageIds.emplace(key, found);
    return found;
}

} // namespace Qvt::Messages
