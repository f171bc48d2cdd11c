/*
 * Carries out the Win32 file, attribute, move and temp-name calls on POSIX files. Windows paths
 * are turned into host paths, and opened files live in the handle table as CFileObject instances
 * that own their descriptor. Share modes are kept through share locks: CreateFileA acquires share
 * access for regular files. Deleting or moving a name first tests, under the file's lock, whether
 * every open shares delete access, retrying while the name changes underneath. Compression is read
 * from inode flags or from marks a test places by device and inode. Failures become Win32 last
 * errors, and ENOENT is split into file or path not found.
 */
#include "Platform/Win32/FileApi.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Base/Cp936Bytes.h"
#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Posix/Files.h"
#include "Platform/Posix/Transfer.h"
#include "Platform/Text/WindowsPath.h"
#include "Platform/Win32/DeviceRegistry.h"
#include "Platform/Win32/DriverDevice.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/HostPath.h"
#include "Platform/Win32/ShareAccess.h"
#include "Platform/Win32/Win32Time.h"

namespace Qvt::Win32 {

// Answers ERROR_SUCCESS (0), so callers can test the result directly. Otherwise it answers the
// system error carried by the conversion, ERROR_NOT_ENOUGH_MEMORY when the conversion ran out of
// memory, or else ERROR_INVALID_NAME.
DWORD HostPath(LPCSTR windowsPath, std::string& hostPath)
{
    if (windowsPath == nullptr)
        return ERROR_INVALID_PARAMETER;
    const CErrorState converted = Text::HostPathFromWindows(windowsPath, hostPath);
    if (converted.IsntError())
        return ERROR_SUCCESS;
    if (converted.SystemError() != 0)
        return converted.SystemError();
    return converted.ErrorCode() == eQvtError_OutOfMemory ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_NAME;
}

namespace {

// The folder that holds the Linux path `host`.
std::string HostFolderOf(const std::string& host)
{
    const size_t slash = host.find_last_of('/');
    // Examples: "a/b" gives "a", "/a" gives "/", and "a" gives ".".
    return slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
}

// What Windows answers for a name that is not there: ERROR_PATH_NOT_FOUND
// when its folder is missing too, else ERROR_FILE_NOT_FOUND.
DWORD MissingNameError(const std::string& host)
{
    const std::string folder = HostFolderOf(host);
    struct stat st;
    // A folder that is missing or is not a folder makes the whole path missing.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return ERROR_PATH_NOT_FOUND;
    return ERROR_FILE_NOT_FOUND;
}

} // namespace

// Translates errno; only ENOENT looks at the disk, to tell a missing file from a missing folder.
DWORD ErrorOf(int error, const std::string& host)
{
    return error == ENOENT ? MissingNameError(host) : Win32ErrorFromErrno(error);
}

namespace {

// The files a test marked as compressed, by identity, with the error that
// switching their compression off answers.
using FileIdentity = std::pair<dev_t, ino_t>;
std::mutex gCompressedLock;
// Keyed by device and inode, so a mark follows the file across renames. gCompressedLock guards
// every access.
std::map<FileIdentity, DWORD> gCompressedForTesting;

// Whether `st` is a marked file; `clearError` receives its error.
bool MarkedCompressed(const struct stat& st, DWORD* clearError = nullptr)
{
    std::lock_guard lock(gCompressedLock);
    const auto found = gCompressedForTesting.find({st.st_dev, st.st_ino});
    if (found == gCompressedForTesting.end())
        return false;
    if (clearError != nullptr)
        *clearError = found->second;
    return true;
}

// Whether the file system keeps the file at `host` compressed.
bool CompressedOnDisk(const std::string& host)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO. Any open or ioctl failure counts as not
    // compressed.
    const int fd = ::open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    const bool compressed = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_COMPR_FL) != 0;
    ::close(fd);
    return compressed;
}

// Owns one descriptor and closes it on destruction. The access rights are decoded once into read
// and write flags. ReadFile, WriteFile and SetEndOfFile check those flags, and so do FlushBuffers
// and SetCompression.
class CFileObject final : public CKernelObject {
public:
    CFileObject(int fd, DWORD access) : mFd(fd), mReads(AccessReads(access)), mWrites(AccessWrites(access)) {}
    ~CFileObject() override { ::close(mFd); }

    int Fd() const { return mFd; }
    bool Reads() const { return mReads; }
    bool Writes() const { return mWrites; }

    BOOL Control(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                 LPDWORD returned) override;
    BOOL FlushBuffers() override;

private:
    BOOL SetCompression(bool on);

    int mFd;
    bool mReads;
    bool mWrites;
};

// Only FSCTL_SET_COMPRESSION is handled. Any format other than COMPRESSION_FORMAT_NONE turns
// compression on; the output buffer is never written, and *returned stays 0.
BOOL CFileObject::Control(DWORD code, LPVOID in, DWORD inSize, LPVOID, DWORD, LPDWORD returned)
{
    if (returned)
        *returned = 0;
    if (code != FSCTL_SET_COMPRESSION)
        return FailWith(ERROR_INVALID_FUNCTION);
    if (in == nullptr || inSize < sizeof(WORD))
        return FailWith(ERROR_INVALID_PARAMETER);
    WORD format;
    // Copied out because the caller's buffer need not be aligned for a WORD.
    std::memcpy(&format, in, sizeof format);
    return SetCompression(format != COMPRESSION_FORMAT_NONE);
}

// Write access is required. When turning compression off, a test mark is handled first: a mark
// whose error is nonzero fails with that error and stays, while a mark with 0 is dropped and
// succeeds without touching the disk. Otherwise the inode's compression flag is changed.
BOOL CFileObject::SetCompression(bool on)
{
    if (!mWrites)
        return FailWith(ERROR_ACCESS_DENIED);
    // If fstat fails, the marks are skipped and the inode flags decide.
    if (struct stat st; !on && ::fstat(mFd, &st) == 0) {
        DWORD clearError = 0;
        if (MarkedCompressed(st, &clearError)) {
            if (clearError != 0)
                return FailWith(clearError);
            std::lock_guard lock(gCompressedLock);
            gCompressedForTesting.erase({st.st_dev, st.st_ino});
            return TRUE;
        }
    }
    int flags = 0;
    // ENOTTY, ENOTSUP and EINVAL mean the file system has no inode flags; any other error is
    // reported as it is.
    if (::ioctl(mFd, FS_IOC_GETFLAGS, &flags) != 0) {
        if (errno != ENOTTY && errno != ENOTSUP && errno != EINVAL)
            return FailWithErrno(errno);
        // A file system without inode flags has no compression to turn off.
        return on ? FailWith(ERROR_INVALID_FUNCTION) : TRUE;
    }
    const int wanted = on ? (flags | FS_COMPR_FL) : (flags & ~FS_COMPR_FL);
    // No FS_IOC_SETFLAGS call is made when the flag already has the wanted state.
    if (wanted == flags)
        return TRUE;
    if (::ioctl(mFd, FS_IOC_SETFLAGS, &wanted) != 0) {
        // A file system that refuses the compression flag answers ERROR_INVALID_FUNCTION, just as
        // one without flags does. A failure to switch compression off keeps its errno.
        if (on && (errno == ENOTTY || errno == ENOTSUP || errno == EINVAL))
            return FailWith(ERROR_INVALID_FUNCTION);
        return FailWithErrno(errno);
    }
    return TRUE;
}

// Requires write access and writes data and metadata to the disk through fsync.
BOOL CFileObject::FlushBuffers()
{
    if (!mWrites)
        return FailWith(ERROR_ACCESS_DENIED);
    if (::fsync(mFd) != 0)
        return FailWithErrno(errno);
    return TRUE;
}

std::shared_ptr<CFileObject> FileOf(HANDLE file)
{
    return ReferenceHandleAs<CFileObject>(file);
}

// Opens `host` as a disposition asks; `existed` tells whether the file was
// there before. Answers -1 with errno set on failure.
int OpenByDisposition(const std::string& host, int mode, DWORD disposition, bool& existed)
{
    // CREATE_NEW maps to create only, OPEN_EXISTING and TRUNCATE_EXISTING to open only, and
    // CREATE_ALWAYS and OPEN_ALWAYS to open or create. Truncation is left to the caller.
    const Posix::ECreation creation =
        disposition == CREATE_NEW                                         ? Posix::ECreation::CreateOnly
        : disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING ? Posix::ECreation::OpenOnly
                                                                           : Posix::ECreation::OpenOrCreate;
    return Posix::OpenFile(host, mode, creation, existed);
}

// These are hints only, and their results are ignored. FILE_FLAG_NO_BUFFERING becomes
// POSIX_FADV_NOREUSE, not direct I/O.
void AdviseBuffering(int fd, DWORD flags)
{
    if (flags & FILE_FLAG_SEQUENTIAL_SCAN)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (flags & FILE_FLAG_RANDOM_ACCESS)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    if (flags & FILE_FLAG_NO_BUFFERING)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_NOREUSE);
}

// The Win32 answer of a POSIX call that returned `result`: ERROR_SUCCESS,
// or the error of errno. The steps that remove a name answer so.
DWORD ErrnoResult(int result)
{
    return result == 0 ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
}

BOOL FailUnlessSuccess(DWORD error)
{
    // ERROR_SUCCESS gives TRUE; any other error is reported through FailWith.
    return error == ERROR_SUCCESS ? TRUE : FailWith(error);
}

// One try at removing a name under the file's share lock: refused while an
// open of the file does not share delete access. None when the name no
// longer leads to the file that `fd` opened.
template <class Remove>
std::optional<DWORD> RemoveUnshared(int fd, const std::string& host, Remove& remove)
{
    // The lock is held across the identity check, the share test and the removal, so no open can
    // gain share access in between.
    CShareLock lock(fd);
    if (lock.Error())
        return lock.Error();
    struct stat opened, named;
    if (::fstat(fd, &opened) != 0)
        return Win32ErrorFromErrno(errno);
    // A name that vanished or now leads to another file answers none, and the caller starts over
    // with a fresh lstat.
    if (::lstat(host.c_str(), &named) != 0 || named.st_ino != opened.st_ino ||
        named.st_dev != opened.st_dev)
        return std::nullopt;
    // The probe asks for DELETE while sharing everything. Any nonzero answer is returned as the
    // result and nothing is removed.
    if (DWORD error = TestShareAccess(fd, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
        return error;
    return remove();
}

// One try at removing the existing name `host`, whose lstat is `st`. Only
// regular files carry share markers; other names are removed directly. None
// when the name changed meanwhile, and the caller looks again.
template <class Remove>
std::optional<DWORD> RemoveExisting(const std::string& host, const struct stat& st, Remove& remove)
{
    // lstat was used, so a symbolic link is removed itself and its target is left alone; folders
    // and FIFOs are removed without a share test too.
    if (!S_ISREG(st.st_mode))
        return remove();
    // With O_NOFOLLOW, a name that became a link after the lstat fails to open instead of opening
    // the link's target.
    const int fd = ::open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // The name went away between the lstat and the open, so the caller looks again.
        if (errno == ENOENT)
            return std::nullopt;
        // A file this process cannot read holds no open of this process.
        if (errno == EACCES)
            return remove();
        return Win32ErrorFromErrno(errno);
    }
    const std::optional<DWORD> result = RemoveUnshared(fd, host, remove);
    ::close(fd);
    return result;
}

// Removes a name (delete or move) the way Windows does.
template <class Remove>
BOOL RemoveName(const std::string& host, Remove remove)
{
    // Each pass takes a fresh lstat. A missing name ends the loop with ErrorOf's error. Any answer
    // from RemoveExisting, success included, ends it; only none repeats.
    for (;;) {
        struct stat st;
        if (::lstat(host.c_str(), &st) != 0)
            return FailWith(ErrorOf(errno, host));
        if (const std::optional<DWORD> error = RemoveExisting(host, st, remove))
            return FailUnlessSuccess(*error);
    }
}

// Renames `from` over `to` as a replacing move does on Windows: an existing
// target that is a folder or read-only is refused (ERROR_ACCESS_DENIED), and
// one that an open does not share delete access with
// (ERROR_SHARING_VIOLATION). The target's share lock is held from that test
// through the rename, so no open comes in between.
DWORD ReplaceName(const std::string& from, const std::string& to)
{
    const auto rename = [&] { return ErrnoResult(::rename(from.c_str(), to.c_str())); };
    for (;;) {
        struct stat st;
        if (::lstat(to.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return Win32ErrorFromErrno(errno);
            // No target: a plain move, unless one was made meanwhile.
            if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
                return ERROR_SUCCESS;
            if (errno != EEXIST)
                return Win32ErrorFromErrno(errno);
            continue;
        }
        // A target without the owner write bit counts as read-only, the same rule
        // GetFileAttributesA uses.
        if (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR))
            return ERROR_ACCESS_DENIED;
        // The share test runs on the target, and the rename runs while the target's lock is still
        // held.
        if (const std::optional<DWORD> error = RemoveExisting(to, st, rename))
            return *error;
    }
}

// Writes the entries of the folder that holds `host` through to the disk.
DWORD FlushFolderOf(const std::string& host)
{
    // Syncing the folder makes the new entry of a rename durable, not only the file's data.
    const int fd = ::open(HostFolderOf(host).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Win32ErrorFromErrno(errno);
    const DWORD error = ErrnoResult(::fsync(fd));
    ::close(fd);
    return error;
}

// The first `count` characters of a code page 936 text: a lead byte and
// its trail byte are one character.
std::string LeadingCharacters(std::string_view text, size_t count)
{
    // Example: for "AB", then a lead and trail byte pair, then "D", with count 3, end grows 1, 2,
    // 4. The answer is the first 4 bytes, which never split a character.
    size_t end = 0;
    for (size_t characters = 0; end < text.size() && characters < count; ++characters)
        end += Text::Cp936CharLength(text, end);
    return std::string(text.substr(0, end));
}

} // namespace

// Steps in order: check the arguments, try registered and driver devices, convert the path, then
// open with share access in a loop. After that it truncates, gives buffering hints, wraps the
// descriptor in an object and inserts the handle.
HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, SECURITY_ATTRIBUTES*,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile)
{
    // The disposition must lie in CREATE_NEW..TRUNCATE_EXISTING, and only the three share bits are
    // allowed. TRUNCATE_EXISTING needs write access.
    if (creationDisposition < CREATE_NEW || creationDisposition > TRUNCATE_EXISTING ||
        (shareMode & ~(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)) != 0 ||
        (creationDisposition == TRUNCATE_EXISTING && !AccessWrites(desiredAccess))) {
        FailWith(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (templateFile != nullptr) {
        FailWith(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    // Registered devices are tried before the name is treated as a path at all.
    if (HANDLE device; OpenRegisteredDevice(fileName, desiredAccess, shareMode, device))
        return device;
    if (IsDriverDevicePath(fileName))
        return OpenDriverDevice(fileName, desiredAccess, flagsAndAttributes);
    std::string host;
    if (DWORD error = HostPath(fileName, host)) {
        FailWith(error);
        return INVALID_HANDLE_VALUE;
    }
    // Share markers are read locks, which need a descriptor open for reading.
    // The open itself never waits (a FIFO without a peer); the descriptor
    // blocks again once open.
    const int mode = (AccessWrites(desiredAccess) ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK |
                     ((flagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT) ? O_NOFOLLOW : 0);

    // An existing folder opens, for its times only, with backup semantics.
    const bool folders = (flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) != 0 &&
                         (creationDisposition == OPEN_EXISTING || creationDisposition == OPEN_ALWAYS);
    int fd;
    bool existed;
    // The loop repeats only when AcquireShareAccess answers ERROR_FILE_NOT_FOUND.
    for (;;) {
        fd = OpenByDisposition(host, mode, creationDisposition, existed);
        // Opening a folder read-write fails with EISDIR. When backup semantics allow folders, the
        // folder is opened again read-only as a directory.
        if (fd < 0 && errno == EISDIR && folders) {
            fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            existed = true;
        }
        if (fd < 0) {
            FailWith(ErrorOf(errno, host));
            return INVALID_HANDLE_VALUE;
        }
        // Zeroed so that, if fcntl fails before fstat runs, st does not look like a folder.
        struct stat st{};
        // Clears O_NONBLOCK. A folder opened without backup semantics is turned into an EISDIR
        // failure.
        if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 || ::fstat(fd, &st) != 0 ||
            (S_ISDIR(st.st_mode) && !folders)) {
            const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
            ::close(fd);
            FailWithErrno(error);
            return INVALID_HANDLE_VALUE;
        }
        // Only regular files take part in share access.
        if (!S_ISREG(st.st_mode))
            break;  // folders and devices have no share modes here
        const DWORD error = AcquireShareAccess(fd, host.c_str(), desiredAccess, shareMode);
        if (error == ERROR_SUCCESS)
            break;
        ::close(fd);
        if (error != ERROR_FILE_NOT_FOUND) {
            FailWith(error);
            return INVALID_HANDLE_VALUE;
        }
        // The name went away after the open: open it again.
    }

    // Only a file that already existed is truncated, and only after share access was granted, so a
    // file whose opens refuse sharing is not cut.
    const bool truncate = existed && (creationDisposition == CREATE_ALWAYS ||
                                      creationDisposition == TRUNCATE_EXISTING);
    if (truncate && ::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        FailWithErrno(error);
        return INVALID_HANDLE_VALUE;
    }
    AdviseBuffering(fd, flagsAndAttributes);

    std::shared_ptr<CFileObject> object = NewObject<CFileObject>(fd, desiredAccess);
    // The object was never made, so it does not own the descriptor; it is closed here.
    if (!object) {
        ::close(fd);
        FailWith(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = InsertHandle(std::move(object));
    if (handle == nullptr)
        return INVALID_HANDLE_VALUE;
    // Windows reports ERROR_ALREADY_EXISTS on success when CREATE_ALWAYS or OPEN_ALWAYS found the
    // file already there.
    const bool reportsExisting = existed && (creationDisposition == CREATE_ALWAYS ||
                                             creationDisposition == OPEN_ALWAYS);
    SetLastError(reportsExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

// Overlapped reads are refused. The count of bytes moved is stored even when the read fails
// partway; ReadAll's positive answer is the errno.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, OVERLAPPED* overlapped)
{
    if (read)
        *read = 0;
    if (overlapped != nullptr)
        return FailWith(ERROR_INVALID_PARAMETER);
    std::shared_ptr<CFileObject> object = FileOf(file);
    if (!object)
        return FALSE;
    if (!object->Reads())
        return FailWith(ERROR_ACCESS_DENIED);
    size_t done = 0;
    const int result = Posix::ReadAll(object->Fd(), buffer, count, &done);
    if (read)
        *read = static_cast<DWORD>(done);
    return result > 0 ? FailWithErrno(result) : TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, OVERLAPPED* overlapped)
{
    if (written)
        *written = 0;
    if (overlapped != nullptr)
        return FailWith(ERROR_INVALID_PARAMETER);
    std::shared_ptr<CFileObject> object = FileOf(file);
    if (!object)
        return FALSE;
    if (!object->Writes())
        return FailWith(ERROR_ACCESS_DENIED);
    size_t done = 0;
    const int result = Posix::WriteAll(object->Fd(), buffer, count, &done);
    if (written)
        *written = static_cast<DWORD>(done);
    if (result == 0)
        return TRUE;
    // A write that moved nothing (kNothingMoved) answers ERROR_DISK_FULL; any other failure keeps
    // its errno.
    return FailWith(result == Posix::kNothingMoved ? ERROR_DISK_FULL : Win32ErrorFromErrno(result));
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod)
{
    std::shared_ptr<CFileObject> object = FileOf(file);
    if (!object)
        return INVALID_SET_FILE_POINTER;
    // Indexed by FILE_BEGIN (0), FILE_CURRENT (1) and FILE_END (2), so moveMethod is checked
    // before the lookup.
    static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (moveMethod > FILE_END) {
        FailWith(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    // With distanceHigh the two halves form one 64-bit offset: high -1 and low 0xFFFFFFF0 give
    // -16. Without it, the 32-bit distance is sign-extended.
    const int64_t offset =
        distanceHigh ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                            static_cast<uint32_t>(distance))
                     : distance;
    const off_t position = ::lseek(object->Fd(), offset, kWhence[moveMethod]);
    if (position < 0) {
        // lseek's EINVAL here means the result would be negative.
        FailWith(errno == EINVAL ? ERROR_NEGATIVE_SEEK : Win32ErrorFromErrno(errno));
        return INVALID_SET_FILE_POINTER;
    }
    if (distanceHigh)
        *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(position) >> 32);
    SetLastError(ERROR_SUCCESS);
    // Only the low 32 bits come back. A real position of 0xFFFFFFFF equals
    // INVALID_SET_FILE_POINTER, and the cleared last error tells the two apart.
    return static_cast<DWORD>(position);
}

DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh)
{
    std::shared_ptr<CFileObject> object = FileOf(file);
    if (!object)
        return INVALID_FILE_SIZE;
    struct stat st;
    if (::fstat(object->Fd(), &st) != 0) {
        FailWithErrno(errno);
        return INVALID_FILE_SIZE;
    }
    if (sizeHigh)
        *sizeHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_size) >> 32);
    SetLastError(ERROR_SUCCESS);
    // As with SetFilePointer, the cleared last error separates a true low size of 0xFFFFFFFF from
    // INVALID_FILE_SIZE.
    return static_cast<DWORD>(st.st_size);
}

BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* information)
{
    if (information == nullptr)
        return FailWith(ERROR_INVALID_PARAMETER);
    std::shared_ptr<CFileObject> object = FileOf(file);
    if (!object)
        return FALSE;
    struct stat st;
    if (::fstat(object->Fd(), &st) != 0)
        return FailWithErrno(errno);
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const uint64_t index = static_cast<uint64_t>(st.st_ino);
    *information = {};
    // A non-regular file is a device. A regular file with any write bit is normal, and one with
    // none is read-only.
    information->dwFileAttributes = !S_ISREG(st.st_mode)  ? FILE_ATTRIBUTE_DEVICE
                                    : (st.st_mode & 0222) ? FILE_ATTRIBUTE_NORMAL
                                                          : FILE_ATTRIBUTE_READONLY;
    // Creation time comes from st_ctim, the last status change, since struct stat carries no birth
    // time.
    information->ftCreationTime = FileTimeFromTimespec(st.st_ctim);
    information->ftLastAccessTime = FileTimeFromTimespec(st.st_atim);
    information->ftLastWriteTime = FileTimeFromTimespec(st.st_mtim);
    // The device number and the inode split into two halves together identify the file, truncated
    // to what the fields hold.
    information->dwVolumeSerialNumber = static_cast<DWORD>(st.st_dev);
    information->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    information->nFileSizeLow = static_cast<DWORD>(size);
    information->nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
    information->nFileIndexHigh = static_cast<DWORD>(index >> 32);
    information->nFileIndexLow = static_cast<DWORD>(index);
    return TRUE;
}

DWORD GetFileAttributesA(LPCSTR fileName)
{
    std::string host;
    if (DWORD error = HostPath(fileName, host)) {
        SetLastError(error);
        return INVALID_FILE_ATTRIBUTES;
    }
    struct stat st;
    if (::stat(host.c_str(), &st) != 0) {
        SetLastError(ErrorOf(errno, host));
        return INVALID_FILE_ATTRIBUTES;
    }
    // stat follows links. Read-only comes from the owner write bit; a regular file is compressed
    // when it carries a test mark or the inode flag. With no bit set the answer is
    // FILE_ATTRIBUTE_NORMAL.
    DWORD attributes = (st.st_mode & S_IWUSR) ? 0 : FILE_ATTRIBUTE_READONLY;
    if (S_ISDIR(st.st_mode))
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    else if (!S_ISREG(st.st_mode))
        attributes |= FILE_ATTRIBUTE_DEVICE;
    else if (MarkedCompressed(st) || CompressedOnDisk(host))
        attributes |= FILE_ATTRIBUTE_COMPRESSED;
    return attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
}

// Folders succeed unchanged, and only FILE_ATTRIBUTE_READONLY matters. Setting it clears every
// write bit (0644 becomes 0444); clearing it adds the owner write bit (0444 becomes 0644).
BOOL SetFileAttributesA(LPCSTR fileName, DWORD attributes)
{
    std::string host;
    if (DWORD error = HostPath(fileName, host))
        return FailWith(error);
    struct stat st;
    if (::stat(host.c_str(), &st) != 0)
        return FailWith(ErrorOf(errno, host));
    if (S_ISDIR(st.st_mode))
        return TRUE;
    const mode_t permissions = st.st_mode & 07777;
    const mode_t wanted = (attributes & FILE_ATTRIBUTE_READONLY) ? permissions & ~mode_t{0222} : permissions | S_IWUSR;
    if (wanted != permissions && ::chmod(host.c_str(), wanted) != 0)
        return FailWithErrno(errno);
    return TRUE;
}

BOOL CreateDirectoryA(LPCSTR pathName, SECURITY_ATTRIBUTES*)
{
    std::string host;
    if (DWORD error = HostPath(pathName, host))
        return FailWith(error);
    // The 0777 mode is still narrowed by the process umask.
    if (::mkdir(host.c_str(), 0777) == 0)
        return TRUE;
    // Windows tells a taken name apart from a file that exists.
    return FailWith(errno == EEXIST ? ERROR_ALREADY_EXISTS : ErrorOf(errno, host));
}

// The creation time is ignored; only access and write times are changed.
BOOL SetFileTime(HANDLE file, const FILETIME*, const FILETIME* lastAccessTime, const FILETIME* lastWriteTime)
{
    std::shared_ptr<CFileObject> object = FileOf(file);
    if (!object)
        return FALSE;
    // A null time is left as it is.
    auto timeOf = [](const FILETIME* time) {
        return time != nullptr ? TimespecFromFileTime(*time) : timespec{0, UTIME_OMIT};
    };
    const timespec times[2] = {timeOf(lastAccessTime), timeOf(lastWriteTime)};
    return ::futimens(object->Fd(), times) == 0 ? TRUE : FailWithErrno(errno);
}

// Marks by device and inode, replacing an earlier mark. A clearError of 0 lets a later switch-off
// succeed and drop the mark.
bool MarkCompressedForTesting(LPCSTR fileName, DWORD clearError)
{
    std::string host;
    struct stat st;
    if (HostPath(fileName, host) != ERROR_SUCCESS || ::stat(host.c_str(), &st) != 0)
        return false;
    std::lock_guard lock(gCompressedLock);
    gCompressedForTesting[{st.st_dev, st.st_ino}] = clearError;
    return true;
}

void ForgetCompressedFilesForTesting()
{
    std::lock_guard lock(gCompressedLock);
    gCompressedForTesting.clear();
}

// Truncates or extends the file to the current position; write access is required.
BOOL SetEndOfFile(HANDLE file)
{
    std::shared_ptr<CFileObject> object = FileOf(file);
    if (!object)
        return FALSE;
    if (!object->Writes())
        return FailWith(ERROR_ACCESS_DENIED);
    const off_t position = ::lseek(object->Fd(), 0, SEEK_CUR);
    if (position < 0 || ::ftruncate(object->Fd(), position) != 0)
        return FailWithErrno(errno);
    return TRUE;
}

// Goes through the kernel-object interface, so any kind of handle answers through its own
// FlushBuffers.
BOOL FlushFileBuffers(HANDLE file)
{
    std::shared_ptr<CKernelObject> object = ReferenceHandle(file);
    return object ? object->FlushBuffers() : FALSE;
}

// An existing folder is refused with ERROR_ACCESS_DENIED before any removal is tried. Otherwise
// the name is unlinked under the share rules.
BOOL DeleteFileA(LPCSTR fileName)
{
    std::string host;
    if (DWORD error = HostPath(fileName, host))
        return FailWith(error);
    struct stat st;
    if (::lstat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return FailWith(ERROR_ACCESS_DENIED);
    return RemoveName(host, [&] { return ErrnoResult(::unlink(host.c_str())); });
}

BOOL MoveFileA(LPCSTR existingFileName, LPCSTR newFileName)
{
    return MoveFileExA(existingFileName, newFileName, 0);
}

// Only MOVEFILE_REPLACE_EXISTING and MOVEFILE_WRITE_THROUGH are accepted. The source goes through
// RemoveName, so every open of the source must share delete access. The lambda picks a replacing
// or a non-replacing rename.
BOOL MoveFileExA(LPCSTR existingFileName, LPCSTR newFileName, DWORD flags)
{
    if ((flags & ~(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) != 0)
        return FailWith(ERROR_INVALID_PARAMETER);
    std::string from, to;
    if (DWORD error = HostPath(existingFileName, from))
        return FailWith(error);
    if (DWORD error = HostPath(newFileName, to))
        return FailWith(error);
    const BOOL moved = RemoveName(from, [&] {
        if (flags & MOVEFILE_REPLACE_EXISTING)
            return ReplaceName(from, to);
        return ErrnoResult(::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
    });
    // A move onto an existing name reports it as existing, not as a create
    // would; the source was there, so a missing name is the target's folder.
    if (!moved && GetLastError() == ERROR_FILE_EXISTS)
        SetLastError(ERROR_ALREADY_EXISTS);
    else if (!moved && GetLastError() == ERROR_FILE_NOT_FOUND && ::access(from.c_str(), F_OK) == 0)
        SetLastError(ERROR_PATH_NOT_FOUND);
    // Write-through syncs the target's folder after a successful move; a sync failure turns the
    // result into FALSE.
    if (moved && (flags & MOVEFILE_WRITE_THROUGH))
        return FailUnlessSuccess(FlushFolderOf(to));
    return moved;
}

// The folder gets a trailing backslash unless it already ends in a separator, and the prefix keeps
// at most three characters. A nonzero unique only builds the name from its low 16 bits, creates no
// file and answers unique.
UINT GetTempFileNameA(LPCSTR pathName, LPCSTR prefixString, UINT unique, LPSTR tempFileName)
{
    if (pathName == nullptr || prefixString == nullptr || tempFileName == nullptr) {
        FailWith(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string folder(pathName);
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/')
        folder += '\\';
    const std::string prefix = LeadingCharacters(prefixString, 3);
    // The name of a number, into the caller's buffer.
    const auto name = [&](UINT number) {
        char digits[8];
        // Numbers are at most 0xFFFF, so four hex digits plus the terminator fit.
        std::snprintf(digits, sizeof digits, "%X", number);
        const std::string path = folder + prefix + digits + ".TMP";
        // The path and its terminator must fit in MAX_PATH.
        if (path.size() >= MAX_PATH)
            return FailWith(ERROR_FILENAME_EXCED_RANGE);
        std::memcpy(tempFileName, path.c_str(), path.size() + 1);
        return TRUE;
    };
    if (unique != 0)
        return name(unique & 0xFFFF) ? unique : 0;

    // Numbers from a start that differs between calls and processes, each
    // tried with an exclusive create until one is free.
    const UINT start = GetTickCount() ^ static_cast<UINT>(::getpid()) * 2654435761u;
    for (UINT i = 0; i < 0xFFFF; ++i) {
        // This yields 1..0xFFFF and never 0, which would read as failure. Start 0xFFFE gives
        // 0xFFFF at i 0, then wraps to 1 at i 1.
        const UINT number = (start + i) % 0xFFFF + 1;
        if (!name(number))
            return 0;
        // CREATE_NEW makes the claim exclusive; the empty file stays on disk after the handle
        // closes.
        const HANDLE file =
            CreateFileA(tempFileName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            SetLastError(ERROR_SUCCESS);
            return number;
        }
        // Any error other than a taken name ends the search.
        if (GetLastError() != ERROR_FILE_EXISTS)
            return 0;
    }
    // Every one of the 0xFFFF numbers was taken.
    FailWith(ERROR_FILE_EXISTS);
    return 0;
}

// Copies only the permission bits, from stat of the source (links followed) onto the target.
BOOL CopyFileSecurityA(LPCSTR fromFileName, LPCSTR toFileName)
{
    std::string from, to;
    if (DWORD error = HostPath(fromFileName, from))
        return FailWith(error);
    if (DWORD error = HostPath(toFileName, to))
        return FailWith(error);
    struct stat st;
    if (::stat(from.c_str(), &st) != 0)
        return FailWith(ErrorOf(errno, from));
    if (::chmod(to.c_str(), st.st_mode & 07777) != 0)
        return FailWith(ErrorOf(errno, to));
    return TRUE;
}

BOOL DeviceIoControl(HANDLE device, DWORD controlCode, LPVOID inBuffer, DWORD inSize,
                     LPVOID outBuffer, DWORD outSize, LPDWORD returned, OVERLAPPED* overlapped)
{
    std::shared_ptr<CKernelObject> object = ReferenceHandle(device);
    if (!object)
        return FALSE;
    // The object's own ControlOverlapped decides what the control code does.
    return object->ControlOverlapped(controlCode, inBuffer, inSize, outBuffer, outSize, returned, overlapped);
}

} // namespace Qvt::Win32
