// The file system's bottom: the host's files behind the ring-0 and DOS
// handles. Paths are Windows paths in code page 936 (Platform/Text), opens
// take Windows share modes (Platform/Win32's markers, so that opens through
// every layer see each other) and failures are DOS error codes. Each call
// that reaches here is logged, after any planted failure; the ring-0 lock is
// given up while the host moves data.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Text/WindowsPath.h"
#include "Platform/Win32/ShareAccess.h"
#include "Platform/Win9x/Ring0Lock.h"
#include "Platform/Win9x/Win9xInternal.h"

namespace W9x {
namespace {

namespace Win32 = Qvt::Win32;
using detail::SFileRequest;
using Host::EFileInterface;
using Host::SFileCall;

constexpr uint32_t kErrorTooManyOpenFiles = 4;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorInvalidAccess = 12;
constexpr uint32_t kErrorDiskFull = 112;
constexpr uint32_t kErrorFileExists = 80;
constexpr uint32_t kErrorInvalidParameter = 87;
// Uncached ring-0 opens need positions and counts in multiples of this.
constexpr uint32_t kUncachedSector = 512;
// Ring-0 handles count up from 0x1000; DOS handles take the lowest free value from 5 to 0xFFFF.
constexpr uint32_t kFirstRing0Handle = 0x1000;
constexpr uint32_t kFirstDosHandle = 5;
constexpr uint32_t kLastDosHandle = 0xFFFF;
// The action-taken values Open reports.
constexpr uint32_t kActionOpened = 1;
constexpr uint32_t kActionCreated = 2;
constexpr uint32_t kActionReplaced = 3;

// One open host file, which owns its descriptor and closes it when destroyed. The table holds it
// by shared_ptr, so a transfer that found the file keeps the descriptor open even if the file is
// closed meanwhile. via is the interface that opened it, and only that interface may use the
// handle.
struct SHostFile {
    int fd = -1;
    EFileInterface via = EFileInterface::Ring0;
    bool reads = false;
    bool writes = false;
    bool uncached = false;
    int drive = 0;

    ~SHostFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// A planted failure for one function code; with moved set, the call moves at most moved bytes
// instead of failing.
struct SFault {
    uint32_t function;
    uint32_t nth; // 0: every call
    uint32_t error;
    std::optional<uint32_t> moved;
};

// All shared state, guarded by mutex: the open table keyed by handle, the ring-0 handle counter,
// the call log and the planted faults.
struct SFiles {
    std::mutex mutex;
    std::map<uint32_t, std::shared_ptr<SHostFile>> open;
    uint32_t nextRing0Handle = kFirstRing0Handle;
    std::vector<SFileCall> log;
    std::vector<SFault> faults;
};

SFiles& Files()
{
    static SFiles* files = new SFiles; // lives as long as any thread may reach the file system
    return *files;
}

// Counts this call against the function's faults in list order. An every-call fault fires at once
// and stays; the others count down, and the one that reaches zero fires and is removed. A fault
// planted with nth 2 lets the first call through and fails the second. Returns empty when none
// fires.
std::optional<SFault> TakeFault(uint32_t function)
{
    SFiles& files = Files();
    std::lock_guard lock(files.mutex);
    for (auto fault = files.faults.begin(); fault != files.faults.end(); ++fault) {
        if (fault->function != function)
            continue;
        if (fault->nth == 0)
            return *fault;
        if (--fault->nth == 0) {
            const SFault hit = *fault;
            files.faults.erase(fault);
            return hit;
        }
    }
    return std::nullopt;
}

void Log(SFileCall call)
{
    SFiles& files = Files();
    std::lock_guard lock(files.mutex);
    files.log.push_back(std::move(call));
}

SFileCall CallOf(const SFileRequest& request)
{
    SFileCall call;
    call.via = request.via;
    call.function = request.function;
    call.handle = request.ir.ir_fh;
    call.options = request.ir.ir_options;
    return call;
}

// Empty when the handle is unknown or was opened through the other interface.
std::shared_ptr<SHostFile> Find(uint32_t handle, EFileInterface via)
{
    SFiles& files = Files();
    std::lock_guard lock(files.mutex);
    const auto found = files.open.find(handle);
    if (found == files.open.end() || found->second->via != via)
        return nullptr;
    return found->second;
}

// Windows' sharing of an open's mode, as Win32 share bits; empty when the
// mode names none.
std::optional<Win32::DWORD> SharingOf(uint32_t mode)
{
    switch (mode & SHARE_MODE_MASK) {
    case 0: // compatibility mode: others may read
    case SHARE_DENYWRITE:
        return Win32::FILE_SHARE_READ;
    case SHARE_DENYREADWRITE:
        return 0;
    case SHARE_DENYREAD:
        return Win32::FILE_SHARE_WRITE;
    case SHARE_DENYNONE:
        return Win32::FILE_SHARE_READ | Win32::FILE_SHARE_WRITE;
    // Any other sharing value makes Open fail with invalid access.
    default:
        return std::nullopt;
    }
}

// What DOS answers for a name that is not there: a missing folder is a
// missing path.
uint32_t ErrorOfOpen(int error, const std::string& host)
{
    // For /a/b/f with /a/b missing or not a folder, the answer is path not found instead of file
    // not found; a file at the top keeps "/" as its folder.
    if (error == ENOENT) {
        const size_t slash = host.find_last_of('/');
        const std::string folder = slash == 0 ? "/" : host.substr(0, slash);
        struct stat st;
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return Win32::ERROR_PATH_NOT_FOUND;
    }
    return Win32::Win32ErrorFromErrno(error);
}

// Opens `host` as the mode and action ask: the descriptor, whether the file
// was there before, or the error.
uint32_t OpenHost(const std::string& host, bool writes, Win32::DWORD sharing, uint32_t action, int& fd,
                  bool& existed)
{
    // The low nibble says what to do with an existing file: 0 fails, any other value opens it, and
    // ACTION_REPLACEEXISTING also truncates it. A high nibble of ACTION_CREATENEW creates a
    // missing file.
    const uint32_t ifExists = action & 0x0F;
    const bool create = (action & 0xF0) == ACTION_CREATENEW;
    // Share markers are read locks: every descriptor can read.
    const int mode = (writes ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY;
    const Win32::DWORD access = Win32::FILE_READ_DATA | (writes ? Win32::FILE_WRITE_DATA : 0);
    for (;;) {
        fd = ::open(host.c_str(), mode);
        existed = fd >= 0;
        if (fd < 0) {
            // A missing file fails at once unless creation was asked.
            if (errno != ENOENT || !create)
                return ErrorOfOpen(errno, host);
            fd = ::open(host.c_str(), mode | O_CREAT | O_EXCL, 0666);
            // The name was created between the two opens, so the loop goes round and opens it as
            // existing.
            if (fd < 0 && errno == EEXIST)
                continue;
            if (fd < 0)
                return ErrorOfOpen(errno, host);
        }
        struct stat st;
        // Directories and other non-regular files are refused as access denied.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return kErrorAccessDenied;
        }
        if (existed && ifExists == 0) {
            ::close(fd);
            return kErrorFileExists;
        }
        // Sharing is checked against other opens of the file after the open, with read access
        // always and write access when asked.
        const Win32::DWORD shared = Win32::AcquireShareAccess(fd, host.c_str(), access, sharing);
        if (shared == Win32::ERROR_SUCCESS)
            break;
        ::close(fd);
        if (shared != Win32::ERROR_FILE_NOT_FOUND)
            return shared;
        // The name went away after the open: open it again.
    }
    // Truncation comes after the share check, so a file whose sharing refuses this open is not
    // emptied.
    if (existed && ifExists == ACTION_REPLACEEXISTING && ::ftruncate(fd, 0) != 0) {
        const uint32_t error = Win32::Win32ErrorFromErrno(errno);
        ::close(fd);
        return error;
    }
    return 0;
}

uint32_t Insert(std::shared_ptr<SHostFile> file, uint32_t& handle)
{
    SFiles& files = Files();
    std::lock_guard lock(files.mutex);
    // Ring-0 handles are not reused until ResetFiles; a DOS open with 5 and 7 taken gets 6.
    if (file->via == EFileInterface::Ring0) {
        handle = files.nextRing0Handle++;
    } else {
        handle = kFirstDosHandle;
        while (handle <= kLastDosHandle && files.open.count(handle) != 0)
            ++handle;
        if (handle > kLastDosHandle)
            return kErrorTooManyOpenFiles;
    }
    files.open.emplace(handle, std::move(file));
    return 0;
}

uint32_t Open(SFileRequest& request)
{
    IOREQ& ir = request.ir;
    // A planted fault fails the open before any check or host access.
    if (const auto fault = TakeFault(request.function))
        return fault->error;
    const uint32_t access = ir.ir_flags & ACCESS_MODE_MASK;
    const std::optional<Win32::DWORD> sharing = SharingOf(ir.ir_flags);
    if (access > ACCESS_READWRITE || !sharing)
        return kErrorInvalidAccess;
    const uint32_t action = ir.ir_options & 0xFF;
    // An action nibble out of range is an invalid function.
    if ((action & 0x0F) > ACTION_REPLACEEXISTING || (action & 0xF0) > ACTION_CREATENEW)
        return kErrorInvalidFunction;
    const auto* path = static_cast<const char*>(ir.ir_data);
    if (path == nullptr)
        return Win32::ERROR_PATH_NOT_FOUND;

    std::string host;
    if (const Qvt::CErrorState converted = Qvt::Text::HostPathFromWindows(path, host); converted.IsError())
        return converted.ErrorCode() == Qvt::eQvtError_OutOfMemory ? kErrorNotEnoughMemory : converted.SystemError();
    auto file = std::make_shared<SHostFile>();
    file->via = request.via;
    file->reads = access != ACCESS_WRITEONLY;
    file->writes = access != ACCESS_READONLY;
    // The no-cache flag is read from the options' high byte and applies only to ring-0 opens.
    file->uncached = request.via == EFileInterface::Ring0 && ((ir.ir_options >> 8) & R0_NO_CACHE) != 0;
    file->drive = detail::DriveOfPath(path);
    bool existed = false;
    {
        // The ring-0 lock is given up while the host opens the file and is taken back before the
        // handle is inserted.
        CRing0Release released;
        if (const uint32_t error = OpenHost(host, file->writes, *sharing, action, file->fd, existed); error != 0)
            return error;
    }
    // A new file reports created, a replaced one replaced, and any other open reports opened.
    ir.ir_actiontaken = !existed ? kActionCreated : (action & 0x0F) == ACTION_REPLACEEXISTING ? kActionReplaced
                                                                                              : kActionOpened;
    return Insert(std::move(file), ir.ir_fh);
}

uint32_t Transfer(SFileRequest& request, bool read)
{
    IOREQ& ir = request.ir;
    const uint32_t asked = ir.ir_length;
    // Zeroed first, so every early failure reports nothing moved.
    ir.ir_length = 0;
    const std::shared_ptr<SHostFile> file = Find(ir.ir_fh, request.via);
    if (file == nullptr)
        return kErrorInvalidHandle;
    if (!(read ? file->reads : file->writes))
        return kErrorAccessDenied;
    // Uncached files take only whole sectors: position 512 with count 1024 passes, while a count
    // of 100 fails with invalid parameter.
    if (file->uncached && (ir.ir_pos % kUncachedSector != 0 || asked % kUncachedSector != 0))
        return kErrorInvalidParameter;
    uint32_t wanted = asked;
    // The fault is checked after the validity checks. One without moved fails with no host access;
    // one with moved caps the count, so the caller sees a short transfer.
    if (const auto fault = TakeFault(request.function)) {
        if (!fault->moved)
            return fault->error;
        wanted = std::min(wanted, *fault->moved);
    }

    auto* data = static_cast<char*>(ir.ir_data);
    uint32_t done = 0;
    uint32_t error = 0;
    {
        CRing0Release released;
        // pread and pwrite work at ir_pos plus what has moved, so the descriptor's own offset is
        // never used.
        while (done < wanted) {
            const auto at = static_cast<off_t>(ir.ir_pos + done);
            const ssize_t n = read ? ::pread(file->fd, data + done, wanted - done, at)
                                   : ::pwrite(file->fd, data + done, wanted - done, at);
            if (n > 0) {
                done += static_cast<uint32_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            // The end of the file, or a full disk: what moved stands.
            if (!read && done == 0)
                error = n == 0 || errno == ENOSPC ? kErrorDiskFull : Win32::Win32ErrorFromErrno(errno);
            else if (n < 0 && errno != ENOSPC)
                error = Win32::Win32ErrorFromErrno(errno);
            // Reading 100 bytes with 30 left returns 30 and no error. A write that fills the disk
            // after 40 bytes returns 40, and a write that moves nothing is disk full.
            break;
        }
    }
    // Any error reports 0 moved, even when bytes moved before it.
    ir.ir_length = error == 0 ? done : 0;
    return error;
}

// Sets the request's error, logs the call with it and returns 0 on success or -1 on failure.
int Finish(SFileRequest& request, uint32_t error, SFileCall& call)
{
    request.ir.ir_error = error;
    call.error = error;
    Log(std::move(call));
    return error == 0 ? 0 : -1;
}

int FsdTransfer(pioreq ir, bool read)
{
    SFileRequest& request = SFileRequest::Of(ir);
    SFileCall call = CallOf(request);
    // The position and asked count are logged before Transfer overwrites ir_length with what
    // moved.
    call.position = ir->ir_pos;
    call.count = ir->ir_length;
    call.data = ir->ir_data;
    const uint32_t error = Transfer(request, read);
    call.moved = ir->ir_length;
    return Finish(request, error, call);
}

} // namespace

namespace detail {

int FsdOpen(pioreq ir)
{
    SFileRequest& request = SFileRequest::Of(ir);
    SFileCall call = CallOf(request);
    // The logged mode joins ir_flags with ir_modeflags above it.
    call.mode = ir->ir_flags | uint32_t{ir->ir_modeflags} << 8;
    call.action = ir->ir_options & 0xFF;
    call.ringFlags = ir->ir_options >> 8;
    call.path = ir->ir_data != nullptr ? static_cast<const char*>(ir->ir_data) : "";
    const uint32_t error = Open(request);
    // A failed open logs handle 0.
    call.handle = error == 0 ? ir->ir_fh : 0;
    return Finish(request, error, call);
}

int FsdRead(pioreq ir)
{
    return FsdTransfer(ir, true);
}

int FsdWrite(pioreq ir)
{
    return FsdTransfer(ir, false);
}

int FsdClose(pioreq ir)
{
    SFileRequest& request = SFileRequest::Of(ir);
    SFileCall call = CallOf(request);
    // With no fault, SFault{} gives error 0; a shortening fault also has error 0, so it does not
    // stop a close.
    uint32_t error = TakeFault(request.function).value_or(SFault{}).error;
    std::shared_ptr<SHostFile> file;
    if (error == 0) {
        SFiles& files = Files();
        std::lock_guard lock(files.mutex);
        const auto found = files.open.find(ir->ir_fh);
        if (found != files.open.end() && found->second->via == request.via) {
            // The entry is taken out under the mutex, so a second close of the handle fails as
            // invalid.
            file = std::move(found->second);
            files.open.erase(found);
        } else {
            error = kErrorInvalidHandle;
        }
    }
    if (file != nullptr) {
        // The descriptor closes here with the ring-0 lock given up, unless a transfer still holds
        // the file; then it closes when that transfer ends.
        CRing0Release released;
        file.reset();
    }
    return Finish(request, error, call);
}

int FsdSize(pioreq ir)
{
    SFileRequest& request = SFileRequest::Of(ir);
    SFileCall call = CallOf(request);
    uint32_t error = TakeFault(request.function).value_or(SFault{}).error;
    const std::shared_ptr<SHostFile> file = error == 0 ? Find(ir->ir_fh, request.via) : nullptr;
    if (error == 0 && file == nullptr)
        error = kErrorInvalidHandle;
    if (error == 0) {
        struct stat st;
        // The size goes back in ir_pos, where the DOS seek from the end reads it.
        if (::fstat(file->fd, &st) == 0)
            ir->ir_pos = static_cast<uint64_t>(st.st_size);
        else
            error = Win32::Win32ErrorFromErrno(errno);
    }
    return Finish(request, error, call);
}

int DriveOfHandle(uint32_t handle)
{
    SFiles& files = Files();
    std::lock_guard lock(files.mutex);
    const auto found = files.open.find(handle);
    // 0 for an unknown handle, as for a path without a letter.
    return found != files.open.end() ? found->second->drive : 0;
}

int DriveOfPath(const char* path)
{
    // A is 1 through Z 26 in either case, so "c:\x" gives 3; a path without a letter gives 0.
    if (path == nullptr || path[0] == '\0' || path[1] != ':')
        return 0;
    const char letter = path[0];
    if (letter >= 'A' && letter <= 'Z')
        return letter - 'A' + 1;
    if (letter >= 'a' && letter <= 'z')
        return letter - 'a' + 1;
    return 0;
}

void FileLeftovers(std::string& text)
{
    SFiles& files = Files();
    std::lock_guard lock(files.mutex);
    // Counts the files still open into the leftovers text.
    AppendCount(text, files.open.size(), "open files");
}

void ResetFiles()
{
    {
        SFiles& files = Files();
        std::lock_guard lock(files.mutex);
        // Clearing the table destroys its files, closing their descriptors unless something else
        // still holds them.
        files.open.clear();
        files.nextRing0Handle = kFirstRing0Handle;
        files.log.clear();
        files.faults.clear();
    }
    // The DOS pointers are cleared after the file mutex is released.
    ResetDosPointers();
}

} // namespace detail

namespace Host {

std::vector<SFileCall> FileCalls()
{
    SFiles& files = Files();
    std::lock_guard lock(files.mutex);
    // A copy of the log, taken under the mutex.
    return files.log;
}

void ClearFileCalls()
{
    SFiles& files = Files();
    std::lock_guard lock(files.mutex);
    files.log.clear();
}

// nth counts calls to function: 1 fails the next one, 0 fails every one until the faults are
// cleared.
void FailFileCall(uint32_t function, uint32_t nth, uint32_t error)
{
    SFiles& files = Files();
    std::lock_guard lock(files.mutex);
    files.faults.push_back({function, nth, error, std::nullopt});
}

// The nth call to function moves at most moved bytes and reports no error.
void ShortenFileCall(uint32_t function, uint32_t nth, uint32_t moved)
{
    SFiles& files = Files();
    std::lock_guard lock(files.mutex);
    files.faults.push_back({function, nth, 0, moved});
}

void ClearFileFaults()
{
    SFiles& files = Files();
    std::lock_guard lock(files.mutex);
    files.faults.clear();
}

} // namespace Host
} // namespace W9x
