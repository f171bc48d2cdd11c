/*
 * Implements the kernel's file calls over POSIX descriptors. ZwCreateFile first shows the call to
 * a test observer and takes any planted fault, then checks its arguments and passes device names
 * to ZwDevice. Any other name is converted to a host path and opened with Windows share access and
 * the disposition's truncation, and a CFileObject that owns the descriptor goes into the handle
 * table. Reads, writes, flushes and queries resolve the handle back to that object, check the
 * access it recorded at open, take planted faults and then run positioned POSIX calls. Bytes
 * written and successful syncs go to an optional recorder; observer and recorder are process-wide,
 * each under its own mutex.
 */
#include "Platform/Kernel/ZwFile.h"

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "Base/Win32Error.h"
#include "Platform/Kernel/CallFaults.h"
#include "Platform/Kernel/ErrnoStatus.h"
#include "Platform/Kernel/IoStatusInternal.h"
#include "Platform/Kernel/KernelObject.h"
#include "Platform/Kernel/KernelText.h"
#include "Platform/Kernel/KernelThread.h"
#include "Platform/Kernel/ObjectManager.h"
#include "Platform/Kernel/ZwDevice.h"
#include "Platform/Log/SystemLog.h"
#include "Platform/Posix/Files.h"
#include "Platform/Posix/Transfer.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Text/TextErrors.h"
#include "Platform/Text/WindowsPath.h"
#include "Platform/Win32/ShareAccess.h"

namespace Nt {
namespace {

using detail::Complete;

// Owns the descriptor and closes it on destruction; the read and write rights and the unbuffered
// option are fixed at open, so later calls check these flags rather than the descriptor's mode.
class CFileObject final : public CKernelObject {
public:
    CFileObject(int fd, std::string name, ACCESS_MASK access, ULONG options)
        : mFd(fd),
          mName(std::move(name)),
          mReads(Qvt::Win32::AccessReads(access)),
          mWrites(Qvt::Win32::AccessWrites(access)),
          mUnbuffered(options & FILE_NO_INTERMEDIATE_BUFFERING)
    {
    }
    ~CFileObject() override { ::close(mFd); }

    int Fd() const { return mFd; }
    const std::string& Name() const { return mName; }
    bool Reads() const { return mReads; }
    bool Writes() const { return mWrites; }
    bool Unbuffered() const { return mUnbuffered; }

private:
    int mFd;
    std::string mName;
    bool mReads;
    bool mWrites;
    bool mUnbuffered;
};

// The test hook that sees each ZwCreateFile; its mutex covers both replacing the function and
// calling it.
struct SObserver {
    std::mutex mutex;
    std::function<void(const Host::SFileCreateCall&)> observe;
};

SObserver& Observer()
{
    // Never deleted, so no destructor runs at exit while another thread may still be inside
    // ZwCreateFile.
    static SObserver* observer = new SObserver;  // lives as long as any thread may open
    return *observer;
}

// `active` mirrors whether `record` is set, letting writes skip copying their bytes without taking
// the mutex.
struct SRecorder {
    std::atomic<bool> active{false};
    std::mutex mutex;
    std::function<void(const Host::SFileChange&)> record;
};

SRecorder& Recorder()
{
    static SRecorder* recorder = new SRecorder; // lives as long as any thread may write
    return *recorder;
}

void RecordChange(Host::SFileChange::EKind kind, const CFileObject& file, LONGLONG offset, const void* bytes,
                  ULONG length)
{
    SRecorder& recorder = Recorder();
    // Quick exit without the lock; a recorder cleared after this check is caught by the test of
    // `record` under the lock.
    if (!recorder.active.load(std::memory_order_acquire))
        return;
    Host::SFileChange change;
    change.kind = kind;
    change.name = file.Name();
    change.offset = offset;
    if (length != 0)
        change.bytes.assign(static_cast<const UCHAR*>(bytes), static_cast<const UCHAR*>(bytes) + length);
    std::lock_guard lock(recorder.mutex);
    if (recorder.record)
        recorder.record(change);
}

// The status for a failed path conversion (Platform/Text's reasons).
NTSTATUS StatusOfConversion(const Qvt::CErrorState& error)
{
    using namespace Qvt::Text;
    // Out-of-memory is tested first, because its system error would otherwise fall into the
    // default case.
    if (error.ErrorCode() == Qvt::eQvtError_OutOfMemory)
        return STATUS_INSUFFICIENT_RESOURCES;
    switch (error.SystemError()) {
    case ERROR_BAD_NETPATH:
        return STATUS_BAD_NETWORK_PATH;
    case ERROR_PATH_NOT_FOUND:
        return STATUS_OBJECT_PATH_NOT_FOUND;
    case ERROR_FILE_NOT_FOUND: // several names differ from it in case only
        return STATUS_OBJECT_NAME_NOT_FOUND;
    case ERROR_FILENAME_EXCED_RANGE:
        return STATUS_NAME_TOO_LONG;
    default:
        return STATUS_OBJECT_NAME_INVALID;
    }
}

// The Linux path of an object name "\??\<Windows path>".
NTSTATUS HostPathOf(const std::string& name, std::string& host)
{
    if (!name.starts_with("\\??\\"))
        return name.starts_with("\\") ? STATUS_OBJECT_PATH_NOT_FOUND : STATUS_OBJECT_PATH_SYNTAX_BAD;
    std::string ansi;
    // The drive map works on code page 936 text, so the UTF-8 name is converted before the path
    // lookup.
    if (Qvt::Text::Cp936FromUtf8(name, ansi).IsError())
        return STATUS_OBJECT_NAME_INVALID;
    const Qvt::CErrorState converted = Qvt::Text::HostPathFromWindows(ansi, host);
    return converted.IsError() ? StatusOfConversion(converted) : STATUS_SUCCESS;
}

// What the platform answers for a name that is not there: a missing folder
// is a missing path, else the name itself is missing.
NTSTATUS StatusOfOpenError(int error, const std::string& host)
{
    // Only ENOENT is refined here; every other errno goes through the general table.
    if (error != ENOENT)
        return detail::StatusFromErrno(error);
    const size_t slash = host.find_last_of('/');
    // Example: "/a/b/c.txt" checks "/a/b", and "/c.txt", whose slash is at 0, checks "/"; a
    // missing or non-folder parent makes it a path error.
    const std::string folder = slash == 0 ? "/" : host.substr(0, slash);
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return STATUS_OBJECT_PATH_NOT_FOUND;
    return STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS StatusOfShareError(Qvt::Win32::DWORD error)
{
    switch (error) {
    case Qvt::Win32::ERROR_SHARING_VIOLATION:
        return STATUS_SHARING_VIOLATION;
    case Qvt::Win32::ERROR_ACCESS_DENIED:
        return STATUS_ACCESS_DENIED;
    case Qvt::Win32::ERROR_NOT_ENOUGH_MEMORY:
        return STATUS_INSUFFICIENT_RESOURCES;
    default:
        return STATUS_UNSUCCESSFUL;
    }
}

// Opens `host` as the disposition asks: -1 with errno on failure; `existed`
// tells whether the file was there before.
int OpenByDisposition(const std::string& host, int mode, ULONG disposition, bool& existed)
{
    using Qvt::Posix::ECreation;
    // FILE_CREATE must create; FILE_OPEN and FILE_OVERWRITE must find the file; FILE_SUPERSEDE,
    // FILE_OPEN_IF and FILE_OVERWRITE_IF take either. Truncation is left to OpenShared.
    const ECreation creation = disposition == FILE_CREATE                                  ? ECreation::CreateOnly
                               : disposition == FILE_OPEN || disposition == FILE_OVERWRITE ? ECreation::OpenOnly
                                                                                           : ECreation::OpenOrCreate;
    return Qvt::Posix::OpenFile(host, mode, creation, existed);
}

ULONG_PTR InformationOf(ULONG disposition, bool existed)
{
    // A newly made file reports FILE_CREATED whatever the disposition, including supersede and
    // overwrite-if.
    if (!existed)
        return FILE_CREATED;
    switch (disposition) {
    case FILE_SUPERSEDE:
        return FILE_SUPERSEDED;
    case FILE_OVERWRITE:
    case FILE_OVERWRITE_IF:
        return FILE_OVERWRITTEN;
    default:
        return FILE_OPENED;
    }
}

// These are only hints to the host cache; their results are ignored and the data still goes
// through the cache.
void AdviseCaching(int fd, ULONG options)
{
    if (options & FILE_SEQUENTIAL_ONLY)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (options & FILE_RANDOM_ACCESS)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    if (options & FILE_NO_INTERMEDIATE_BUFFERING)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_NOREUSE);
}

// Opens the file and takes its share access: the descriptor in `fd` and
// whether the file was there before.
NTSTATUS OpenShared(const std::string& host, ACCESS_MASK access, ULONG share, ULONG disposition, int& fd,
                    bool& existed)
{
    // Truncating dispositions need a writable descriptor for the ftruncate below even when the
    // caller asked only to read.
    const bool truncates = disposition == FILE_SUPERSEDE || disposition == FILE_OVERWRITE ||
                           disposition == FILE_OVERWRITE_IF;
    // Share markers are read locks, which need a descriptor open for reading.
    const int mode = (Qvt::Win32::AccessWrites(access) || truncates ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY;
    for (;;) {
        fd = OpenByDisposition(host, mode, disposition, existed);
        if (fd < 0) {
            const int error = errno;
            // The file system's uid of this thread: the impersonated caller's.
            const unsigned uid = static_cast<unsigned>(::setfsuid(static_cast<uid_t>(-1)));
            const Qvt::Log::CUserLogScope user(uid);
            Qvt::Log::LogLine(Qvt::Log::ELevel::Warning, "cannot open %s for %s as uid %u: %s", host.c_str(),
                              (mode & O_ACCMODE) == O_RDWR ? "reading and writing" : "reading", uid,
                              Qvt::Log::OsErrorText(error).c_str());
            return StatusOfOpenError(error, host);
        }
        struct stat st;
        if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            const NTSTATUS status = S_ISDIR(st.st_mode) ? STATUS_FILE_IS_A_DIRECTORY : detail::StatusFromErrno(errno);
            ::close(fd);
            return status;
        }
        // Only regular files take share markers; character devices and other special files go
        // straight to the truncation check.
        if (!S_ISREG(st.st_mode))
            break; // devices have no share modes here
        const Qvt::Win32::DWORD error = Qvt::Win32::AcquireShareAccess(fd, host.c_str(), access, share);
        if (error == Qvt::Win32::ERROR_SUCCESS)
            break;
        ::close(fd);
        // ERROR_FILE_NOT_FOUND means the name was removed between the open and the share check, so
        // the loop opens it again; other refusals end the open.
        if (error != Qvt::Win32::ERROR_FILE_NOT_FOUND) {
            Qvt::Log::LogLine(Qvt::Log::ELevel::Warning, "cannot open %s: its share access was refused (error %u)",
                              host.c_str(), static_cast<unsigned>(error));
            return StatusOfShareError(error);
        }
        // The name went away after the open: open it again.
    }
    // Truncation comes only after share access is granted, so a refused open leaves the existing
    // data alone; a new file is already empty.
    if (existed && truncates && ::ftruncate(fd, 0) != 0) {
        const NTSTATUS status = detail::StatusFromErrno(errno);
        ::close(fd);
        return status;
    }
    return STATUS_SUCCESS;
}

// The file behind a handle.
NTSTATUS FileOfHandle(HANDLE fileHandle, std::shared_ptr<CFileObject>& file)
{
    std::shared_ptr<CKernelObject> object = ReferenceHandle(fileHandle);
    if (!object)
        return STATUS_INVALID_HANDLE;
    // A handle of a device or volume fails the cast and reports a type mismatch rather than an
    // invalid handle.
    file = std::dynamic_pointer_cast<CFileObject>(object);
    return file ? STATUS_SUCCESS : STATUS_OBJECT_TYPE_MISMATCH;
}

// The file behind a handle for a transfer at `byteOffset`.
NTSTATUS PrepareTransfer(HANDLE fileHandle, HANDLE event, PIO_APC_ROUTINE apcRoutine, ULONG length,
                         PLARGE_INTEGER byteOffset, std::shared_ptr<CFileObject>& file)
{
    if (const NTSTATUS status = FileOfHandle(fileHandle, file); !NT_SUCCESS(status))
        return status;
    // Only synchronous transfers at an explicit, non-negative offset are handled.
    if (event != nullptr || apcRoutine != nullptr || byteOffset == nullptr || byteOffset->QuadPart < 0)
        return STATUS_INVALID_PARAMETER;
    // Example for an unbuffered file: offset 1024 with length 512 passes, while offset 100 or
    // length 700 is refused.
    if (file->Unbuffered() &&
        (byteOffset->QuadPart % kFileSectorSize != 0 || length % kFileSectorSize != 0))
        return STATUS_INVALID_PARAMETER;
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS ZwCreateFile(PHANDLE fileHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                      PIO_STATUS_BLOCK ioStatusBlock, PLARGE_INTEGER allocationSize, ULONG fileAttributes,
                      ULONG shareAccess, ULONG createDisposition, ULONG createOptions, PVOID eaBuffer,
                      ULONG)
{
    RequireBelowDispatch("ZwCreateFile");
    *fileHandle = nullptr;
    // The status block is completed even on these early failures, so a caller reads the same
    // status in both places.
    if (objectAttributes == nullptr || objectAttributes->ObjectName == nullptr)
        return Complete(ioStatusBlock, STATUS_INVALID_PARAMETER, 0);
    std::string name;
    if (!detail::Utf8FromUtf16(detail::View(*objectAttributes->ObjectName), name))
        return Complete(ioStatusBlock, STATUS_OBJECT_NAME_INVALID, 0);

    {
        // The observer sees the call before any validation, so calls that are later refused are
        // still reported.
        SObserver& observer = Observer();
        std::lock_guard lock(observer.mutex);
        if (observer.observe)
            observer.observe({name, objectAttributes->Attributes, desiredAccess, fileAttributes, shareAccess,
                              createDisposition, createOptions, allocationSize != nullptr, eaBuffer != nullptr});
    }
    // A planted fault ends the call before any file or device is touched.
    if (const auto fault = detail::TakeCallFault(Host::ECall::CreateFile, name))
        return Complete(ioStatusBlock, fault->status, 0);

    if (objectAttributes->RootDirectory != nullptr || createDisposition > FILE_OVERWRITE_IF ||
        (shareAccess & ~(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)) != 0)
        return Complete(ioStatusBlock, STATUS_INVALID_PARAMETER, 0);
    if ((createOptions & FILE_DIRECTORY_FILE) || eaBuffer != nullptr)
        return Complete(ioStatusBlock, STATUS_NOT_SUPPORTED, 0);

    // Device names are matched on the UTF-16 name, not on the UTF-8 copy used for files.
    if (detail::NamesDevice(detail::View(*objectAttributes->ObjectName))) {
        const NTSTATUS status = detail::OpenDeviceHandle(detail::View(*objectAttributes->ObjectName),
                                                         desiredAccess, createDisposition, fileHandle);
        return Complete(ioStatusBlock, status, NT_SUCCESS(status) ? FILE_OPENED : 0);
    }

    std::string host;
    int fd = -1;
    bool existed = false;
    try {
        if (const NTSTATUS status = HostPathOf(name, host); !NT_SUCCESS(status))
            return Complete(ioStatusBlock, status, 0);
        if (const NTSTATUS status = OpenShared(host, desiredAccess, shareAccess, createDisposition, fd, existed);
            !NT_SUCCESS(status))
            return Complete(ioStatusBlock, status, 0);
        AdviseCaching(fd, createOptions);
        auto file = std::make_shared<CFileObject>(fd, std::move(name), desiredAccess, createOptions);
        // From here the CFileObject owns the descriptor, so the catch below must not close it
        // again.
        fd = -1; // the object owns it now
        const HANDLE handle = InsertHandle(std::move(file));
        if (handle == nullptr)
            return Complete(ioStatusBlock, STATUS_INSUFFICIENT_RESOURCES, 0);
        *fileHandle = handle;
    } catch (const std::bad_alloc&) {
        // make_shared may throw before the object takes the descriptor; `fd` is still set then and
        // is closed here.
        if (fd >= 0)
            ::close(fd);
        return Complete(ioStatusBlock, STATUS_INSUFFICIENT_RESOURCES, 0);
    }
    // Information reports what the disposition did, using whether the file existed before the
    // open.
    return Complete(ioStatusBlock, STATUS_SUCCESS, InformationOf(createDisposition, existed));
}

NTSTATUS ZwReadFile(HANDLE fileHandle, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID,
                    PIO_STATUS_BLOCK ioStatusBlock, PVOID buffer, ULONG length, PLARGE_INTEGER byteOffset, PULONG)
{
    RequireBelowDispatch("ZwReadFile");
    std::shared_ptr<CFileObject> file;
    if (const NTSTATUS status = PrepareTransfer(fileHandle, event, apcRoutine, length, byteOffset, file);
        !NT_SUCCESS(status))
        return Complete(ioStatusBlock, status, 0);
    if (!file->Reads())
        return Complete(ioStatusBlock, STATUS_ACCESS_DENIED, 0);

    ULONG wanted = length;
    bool shortTransfer = false;
    if (const auto fault = detail::TakeCallFault(Host::ECall::ReadFile, file->Name())) {
        if (!fault->transferred)
            return Complete(ioStatusBlock, fault->status, 0);
        // A fault with a byte count caps the read at that count, at most `length`, and runs the
        // real read.
        wanted = *fault->transferred < length ? *fault->transferred : length;
        shortTransfer = true;
    }
    size_t moved = 0;
    const int result = Qvt::Posix::ReadAllAt(file->Fd(), buffer, wanted, byteOffset->QuadPart, &moved);
    const auto done = static_cast<ULONG>(moved);
    if (result > 0)
        return Complete(ioStatusBlock, detail::StatusFromErrno(result), done);
    // Zero bytes for a non-empty request means the offset is at or past the end; a capped fault
    // read of zero bytes is kept as success instead. A zero-length read succeeds with 0.
    if (done == 0 && length != 0 && !shortTransfer)
        return Complete(ioStatusBlock, STATUS_END_OF_FILE, 0);
    return Complete(ioStatusBlock, STATUS_SUCCESS, done);
}

NTSTATUS ZwWriteFile(HANDLE fileHandle, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID,
                     PIO_STATUS_BLOCK ioStatusBlock, PVOID buffer, ULONG length, PLARGE_INTEGER byteOffset, PULONG)
{
    RequireBelowDispatch("ZwWriteFile");
    std::shared_ptr<CFileObject> file;
    if (const NTSTATUS status = PrepareTransfer(fileHandle, event, apcRoutine, length, byteOffset, file);
        !NT_SUCCESS(status))
        return Complete(ioStatusBlock, status, 0);
    if (!file->Writes())
        return Complete(ioStatusBlock, STATUS_ACCESS_DENIED, 0);

    ULONG wanted = length;
    if (const auto fault = detail::TakeCallFault(Host::ECall::WriteFile, file->Name())) {
        if (!fault->transferred)
            return Complete(ioStatusBlock, fault->status, 0);
        // As in ZwReadFile, a planted count shortens the real write.
        wanted = *fault->transferred < length ? *fault->transferred : length;
    }
    size_t moved = 0;
    const int result = Qvt::Posix::WriteAllAt(file->Fd(), buffer, wanted, byteOffset->QuadPart, &moved);
    const auto done = static_cast<ULONG>(moved);
    NTSTATUS status = STATUS_SUCCESS;
    // kNothingMoved means a write that moved no bytes without an errno, reported as a full disk; a
    // write that fails part way keeps its errno status and its byte count.
    if (result == Qvt::Posix::kNothingMoved)
        status = STATUS_DISK_FULL;
    else if (result != 0)
        status = detail::StatusFromErrno(result);
    // Bytes that reached the file are recorded even when the write then failed.
    if (done != 0)
        RecordChange(Host::SFileChange::EKind::Write, *file, byteOffset->QuadPart, buffer, done);
    return Complete(ioStatusBlock, status, done);
}

NTSTATUS ZwFlushBuffersFile(HANDLE fileHandle, PIO_STATUS_BLOCK ioStatusBlock)
{
    RequireBelowDispatch("ZwFlushBuffersFile");
    std::shared_ptr<CFileObject> file;
    if (const NTSTATUS status = FileOfHandle(fileHandle, file); !NT_SUCCESS(status))
        return Complete(ioStatusBlock, status, 0);
    if (!file->Writes())
        return Complete(ioStatusBlock, STATUS_ACCESS_DENIED, 0);
    if (const auto fault = detail::TakeCallFault(Host::ECall::FlushBuffersFile, file->Name()))
        return Complete(ioStatusBlock, fault->status, 0);
    // Retried on EINTR; the sync is recorded only once fdatasync succeeds.
    while (::fdatasync(file->Fd()) != 0) {
        if (errno != EINTR)
            return Complete(ioStatusBlock, detail::StatusFromErrno(errno), 0);
    }
    RecordChange(Host::SFileChange::EKind::Sync, *file, 0, nullptr, 0);
    return Complete(ioStatusBlock, STATUS_SUCCESS, 0);
}

NTSTATUS ZwQueryInformationFile(HANDLE fileHandle, PIO_STATUS_BLOCK ioStatusBlock, PVOID fileInformation,
                                ULONG length, FILE_INFORMATION_CLASS fileInformationClass)
{
    RequireBelowDispatch("ZwQueryInformationFile");
    std::shared_ptr<CFileObject> file;
    if (const NTSTATUS status = FileOfHandle(fileHandle, file); !NT_SUCCESS(status))
        return Complete(ioStatusBlock, status, 0);
    if (fileInformationClass != FileStandardInformation)
        return Complete(ioStatusBlock, STATUS_INVALID_INFO_CLASS, 0);
    if (length < sizeof(FILE_STANDARD_INFORMATION))
        return Complete(ioStatusBlock, STATUS_INFO_LENGTH_MISMATCH, 0);
    if (const auto fault = detail::TakeCallFault(Host::ECall::QueryInformationFile, file->Name()))
        return Complete(ioStatusBlock, fault->status, 0);

    struct stat st;
    if (::fstat(file->Fd(), &st) != 0)
        return Complete(ioStatusBlock, detail::StatusFromErrno(errno), 0);
    FILE_STANDARD_INFORMATION information = {};
    // st_blocks counts 512-byte units: 8 blocks give an allocation size of 4096.
    information.AllocationSize.QuadPart = static_cast<LONGLONG>(st.st_blocks) * 512;
    information.EndOfFile.QuadPart = st.st_size;
    information.NumberOfLinks = static_cast<ULONG>(st.st_nlink);
    information.DeletePending = FALSE;
    information.Directory = S_ISDIR(st.st_mode) ? TRUE : FALSE;
    *static_cast<FILE_STANDARD_INFORMATION*>(fileInformation) = information;
    return Complete(ioStatusBlock, STATUS_SUCCESS, sizeof information);
}

} // namespace Nt

namespace Nt::Host {

void ObserveFileCreates(std::function<void(const SFileCreateCall&)> observer)
{
    SObserver& observed = Observer();
    std::lock_guard lock(observed.mutex);
    observed.observe = std::move(observer);
}

void RecordFileChanges(std::function<void(const SFileChange&)> recorder)
{
    SRecorder& recorded = Recorder();
    std::lock_guard lock(recorded.mutex);
    // `active` and `record` change together under the mutex, so RecordChange never calls an empty
    // function.
    recorded.active.store(static_cast<bool>(recorder), std::memory_order_release);
    recorded.record = std::move(recorder);
}

} // namespace Nt::Host
