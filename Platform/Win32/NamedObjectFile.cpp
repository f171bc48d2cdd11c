#include "Platform/Win32/NamedObjectFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Posix/Transfer.h"
#include "Platform/StateRoot/StateRoot.h"
#include "Platform/Win32/VersionApi.h"

namespace Qvt::Win32 {
namespace {

// The header at the start of every object file. The file is this machine's
// run-time state, shared only by processes of this machine, so its fields are
// in the machine's own byte order.
constexpr char kMagic[8] = {'Q', 'v', 't', 'N', 'O', 'b', 'j', '\x1A'};
constexpr uint32_t kFormatVersion = 1;

struct SNamedObjectHeader {
    char magic[8];
    uint32_t version;
    uint32_t kind;       // ENamedObjectKind
    uint64_t dataSize;   // a mapping's size; 0 for a mutex
    uint64_t dataOffset; // where the data starts: one page
    uint32_t nameLength;
    char name[kMaxObjectNameLength + 4]; // the name within its folder, NUL-padded
};
static_assert(sizeof(SNamedObjectHeader) == 304);

// A mutex's pthread mutex and abandoned mark lie in the header page, behind
// the header (a new file is zero: not abandoned).
constexpr size_t kMutexOffset = 512;
constexpr size_t kAbandonedMarkOffset = 1024;
static_assert(sizeof(SNamedObjectHeader) <= kMutexOffset);
static_assert(kMutexOffset + sizeof(pthread_mutex_t) <= kAbandonedMarkOffset);
static_assert(kAbandonedMarkOffset + sizeof(uint32_t) <= 4096);

// An escaped name longer than this is replaced by its hash, so that every
// file name stays well inside NAME_MAX.
constexpr size_t kMaxEscapedLength = 200;

uint64_t PageSize()
{
    static const uint64_t size = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

// A descriptor that closes itself.
class CFd {
public:
    explicit CFd(int fd = -1) : mFd(fd) {}
    ~CFd() { Reset(); }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;

    int Get() const { return mFd; }
    explicit operator bool() const { return mFd >= 0; }
    void Reset(int fd = -1)
    {
        if (mFd >= 0)
            ::close(mFd);
        mFd = fd;
    }
    int Release() { return std::exchange(mFd, -1); }

private:
    int mFd;
};

// Where an object lives: its folder, its file there and its name within the
// folder (without the "Global\" prefix that chose the folder).
struct SObjectPlace {
    std::string root;
    std::string folder;
    std::string fileName;
    std::string name;
    bool isPrivate = false;
};

// From Windows 2000 on, names without "Global\" belong to the user's own
// namespace; before, every name is machine-wide. A version that cannot be
// read counts as neither, as the version classifier has it.
bool NamesPerUser()
{
    OSVERSIONINFOA info = {};
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionExA(&info))
        return false;
    return info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion != 3 && info.dwMajorVersion != 4;
}

DWORD Locate(const char* fullName, SObjectPlace& place)
{
    std::string_view name(fullName);
    if (name.size() > kMaxObjectNameLength)
        return ERROR_FILENAME_EXCED_RANGE;
    constexpr std::string_view kGlobalPrefix = "Global\\";
    if (NamesPerUser()) {
        if (name.starts_with(kGlobalPrefix))
            name.remove_prefix(kGlobalPrefix.size());
        else
            place.isPrivate = true;
    }
    if (name.empty())
        return ERROR_INVALID_NAME;
    place.root = StateRoot();
    place.folder = place.root + "/run/objects/";
    if (place.isPrivate)
        place.folder.append("u").append(std::to_string(::geteuid()));
    else
        place.folder.append("global");
    place.fileName = NamedObjectFileName(name);
    place.name = name;
    return ERROR_SUCCESS;
}

// Makes a missing folder with exactly `mode`, whatever the umask: made under
// a temporary name and moved into place with its mode set, so that no
// process ever sees it with another. A folder that exists is left alone.
void MakeFolder(const std::string& path, mode_t mode)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0)
        return;
    std::string temporary = path + ".XXXXXX";
    if (::mkdtemp(temporary.data()) == nullptr)
        return;
    if (::chmod(temporary.c_str(), mode) == 0)
        ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    ::rmdir(temporary.c_str()); // still there when another process made the folder first
}

DWORD ErrnoError()
{
    return Win32ErrorFromErrno(errno);
}

// Opens the object's folder (making the missing folders when asked) and
// takes its exclusive lock, which `dir` holds until it closes. A user's own
// folder must be a folder of that user that nobody else may enter.
DWORD LockFolder(const SObjectPlace& place, bool make, CFd& dir)
{
    if (make) {
        // Shared by every user like /tmp, so that each can make their own
        // folder and objects in it.
        MakeFolder(place.root + "/run", 01777);
        MakeFolder(place.root + "/run/objects", 01777);
        MakeFolder(place.folder, place.isPrivate ? 0700 : 01777);
    }
    dir.Reset(::open(place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir)
        return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ErrnoError();
    if (place.isPrivate) {
        struct stat st;
        if (::fstat(dir.Get(), &st) != 0)
            return ErrnoError();
        if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
            return ERROR_ACCESS_DENIED;
    }
    while (::flock(dir.Get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            return ErrnoError();
    }
    return ERROR_SUCCESS;
}

// Whether a descriptor other than `fd` holds a lock on its file.
DWORD HeldByOthers(int fd, bool& held)
{
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_GETLK, &lock) != 0)
        return ErrnoError();
    held = lock.l_type != F_UNLCK;
    return ERROR_SUCCESS;
}

// The lock by which a process holds the object open.
bool TakeReadLock(int fd)
{
    struct flock lock = {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Checks the file of a live object against what the caller asked for. The
// folder is writable by every user, so the file is outside input: it must be
// a whole object file of the right kind and name, never shorter than its
// header says. Answers its data size.
DWORD Validate(int fd, const struct stat& st, const SNamedObjectRequest& request, const SObjectPlace& place,
               uint64_t& dataSize)
{
    SNamedObjectHeader header;
    if (st.st_size < static_cast<off_t>(sizeof header) || Posix::ReadAllAt(fd, &header, sizeof header, 0) != 0)
        return ERROR_INVALID_HANDLE;
    if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0 || header.version != kFormatVersion ||
        header.dataOffset != PageSize() || header.kind != static_cast<uint32_t>(request.kind) ||
        header.nameLength != place.name.size() ||
        std::memcmp(header.name, place.name.data(), place.name.size()) != 0)
        return ERROR_INVALID_HANDLE;
    if (request.kind == ENamedObjectKind::Mutex && header.dataSize != 0)
        return ERROR_INVALID_HANDLE;
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    if (fileSize < PageSize() || header.dataSize != fileSize - PageSize())
        return ERROR_INVALID_HANDLE;
    dataSize = header.dataSize;
    return ERROR_SUCCESS;
}

// Makes the file a new, zero-filled object. Its blocks are reserved here, so
// that a full disk fails the creation instead of a later write to the view.
DWORD Initialise(int fd, const SNamedObjectRequest& request, const SObjectPlace& place, uint64_t dataSize)
{
    if (dataSize > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) - PageSize())
        return ERROR_NOT_ENOUGH_MEMORY;
    const off_t total = static_cast<off_t>(PageSize() + dataSize);
    if (::ftruncate(fd, 0) != 0)
        return ErrnoError();
    if (const int error = ::posix_fallocate(fd, 0, total); error != 0) {
        if (error != EOPNOTSUPP && error != EINVAL)
            return Win32ErrorFromErrno(error);
        if (::ftruncate(fd, total) != 0)
            return ErrnoError();
    }
    SNamedObjectHeader header = {};
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.version = kFormatVersion;
    header.kind = static_cast<uint32_t>(request.kind);
    header.dataSize = dataSize;
    header.dataOffset = PageSize();
    header.nameLength = static_cast<uint32_t>(place.name.size());
    std::memcpy(header.name, place.name.data(), place.name.size());
    return Posix::WriteAllAt(fd, &header, sizeof header, 0) == 0 ? ERROR_SUCCESS : ERROR_IO_DEVICE;
}

// Robust (its owner's end abandons it), recursive, shared between processes.
int InitialiseMutex(pthread_mutex_t* mutex)
{
    pthread_mutexattr_t attributes;
    int result = ::pthread_mutexattr_init(&attributes);
    if (result != 0)
        return result;
    result = ::pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    if (result == 0)
        result = ::pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    if (result == 0)
        result = ::pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    if (result == 0)
        result = ::pthread_mutex_init(mutex, &attributes);
    ::pthread_mutexattr_destroy(&attributes);
    return result;
}

// What an open in the folder found or made, before it becomes an object.
struct SOpenedFile {
    CFd fd;
    bool fresh = false;   // made afresh: to be initialised
    bool created = false; // made by this open: to be removed if the open fails
    uint64_t dataSize = 0;
    void* headerPage = MAP_FAILED;
    pthread_mutex_t* lockedMutex = nullptr; // a new mutex locked for the caller, until the object takes it

    ~SOpenedFile()
    {
        // Unlocked before it is unmapped: the thread's robust list points at it.
        if (lockedMutex != nullptr)
            ::pthread_mutex_unlock(lockedMutex);
        if (headerPage != MAP_FAILED)
            ::munmap(headerPage, PageSize());
    }
};

// A leftover of a killed process can be made afresh in place only when it
// may not be removed (another user's file in the shared folder) and is
// already as open as the new object would be.
bool ReusableInPlace(const struct stat& st, const SNamedObjectRequest& request)
{
    return request.everyone && st.st_nlink == 1 && (st.st_mode & 07777) == 0666;
}

// Finds or makes the object's file under the folder's lock; the lock is
// given up when this returns.
DWORD OpenInFolder(const SNamedObjectRequest& request, const SObjectPlace& place, SOpenedFile& opened,
                   SNamedObjectOutcome& outcome)
{
    CFd dir;
    if (DWORD error = LockFolder(place, request.create, dir))
        return error;
    const char* fileName = place.fileName.c_str();
    const int access = request.writable ? O_RDWR : O_RDONLY;
    const mode_t mode = request.everyone ? 0666 : 0600;
    // Non-blocking, so that a FIFO put in the object's place cannot hang us.
    opened.fd.Reset(::openat(dir.Get(), fileName, access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (opened.fd) {
        struct stat st;
        if (::fstat(opened.fd.Get(), &st) != 0)
            return ErrnoError();
        if (!S_ISREG(st.st_mode))
            return ERROR_INVALID_HANDLE;
        bool held = false;
        if (DWORD error = HeldByOthers(opened.fd.Get(), held))
            return error;
        if (held) {
            // Another lock here can only be a foreign write lock.
            if (!TakeReadLock(opened.fd.Get()))
                return ERROR_ACCESS_DENIED;
            if (DWORD error = Validate(opened.fd.Get(), st, request, place, opened.dataSize))
                return error;
            outcome.existed = true;
        } else if (::unlinkat(dir.Get(), fileName, 0) == 0) {
            // Nobody holds it: the leftover of a process that was killed.
            opened.fd.Reset();
        } else if (!request.create) {
            return ERROR_FILE_NOT_FOUND;
        } else if (!ReusableInPlace(st, request)) {
            return ERROR_ACCESS_DENIED;
        } else {
            opened.fresh = true;
        }
    } else if (errno != ENOENT) {
        return errno == ELOOP ? ERROR_ACCESS_DENIED : ErrnoError();
    }

    if (!opened.fd) {
        if (!request.create)
            return ERROR_FILE_NOT_FOUND;
        opened.fd.Reset(::openat(dir.Get(), fileName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!opened.fd)
            return ErrnoError();
        opened.created = true;
        opened.fresh = true;
    }

    DWORD error = ERROR_SUCCESS;
    if (opened.fresh) {
        opened.dataSize = request.kind == ENamedObjectKind::Mapping ? request.dataSize : 0;
        // Exactly the mode asked for, whatever the umask.
        if (opened.created && ::fchmod(opened.fd.Get(), mode) != 0)
            error = ErrnoError();
        if (!error)
            error = Initialise(opened.fd.Get(), request, place, opened.dataSize);
    }
    if (!error && request.kind == ENamedObjectKind::Mutex) {
        opened.headerPage = ::mmap(nullptr, PageSize(), PROT_READ | PROT_WRITE, MAP_SHARED, opened.fd.Get(), 0);
        if (opened.headerPage == MAP_FAILED)
            error = ErrnoError();
    }
    auto* mutex = opened.headerPage == MAP_FAILED
                      ? nullptr
                      : reinterpret_cast<pthread_mutex_t*>(static_cast<char*>(opened.headerPage) + kMutexOffset);
    if (!error && opened.fresh && mutex != nullptr) {
        if (const int result = InitialiseMutex(mutex); result != 0)
            error = Win32ErrorFromErrno(result);
    }
    if (!error && opened.fresh && !TakeReadLock(opened.fd.Get()))
        error = ErrnoError();
    if (error) {
        // A fresh file was never held by anyone: nobody has seen it.
        if (opened.created)
            ::unlinkat(dir.Get(), fileName, 0);
        opened.fd.Reset();
        return error;
    }
    // Last, as nothing can fail after it: a mutex locked here must stay
    // mapped until it is released.
    if (opened.fresh && request.ownNewMutex && mutex != nullptr && ::pthread_mutex_trylock(mutex) == 0) {
        opened.lockedMutex = mutex;
        outcome.ownsMutex = true;
    }
    return ERROR_SUCCESS;
}

} // namespace

// The objects this process has open, by file path, so that every handle of
// one object shares one open file. Its lock also orders every open and last
// close of the process, and keeps a fork from catching one half done.
class CNamedObjectTable {
public:
    static CNamedObjectTable& Get()
    {
        static CNamedObjectTable table;
        return table;
    }

    std::mutex mLock;

    // With mLock held: the live object at `path`, or null.
    std::shared_ptr<CNamedObjectFile> Find(const std::string& path)
    {
        auto it = mOpen.find(path);
        return it == mOpen.end() ? nullptr : it->second.object.lock();
    }

    // With mLock held. May throw std::bad_alloc.
    void Insert(const std::string& path, const std::shared_ptr<CNamedObjectFile>& object)
    {
        mOpen[path] = {object, object.get()};
    }

    // With mLock held: removes the entry of a dying object, unless a newer
    // open of the same file has taken its place.
    void Forget(const CNamedObjectFile* object)
    {
        for (auto it = mOpen.begin(); it != mOpen.end(); ++it) {
            if (it->second.raw == object) {
                mOpen.erase(it);
                return;
            }
        }
    }

private:
    struct SEntry {
        std::weak_ptr<CNamedObjectFile> object;
        CNamedObjectFile* raw; // valid while the entry exists: the object's destructor removes it
    };

    CNamedObjectTable() { ::pthread_atfork(&BeforeFork, &AfterForkInParent, &AfterForkInChild); }

    // A child would share each open file, and so its lock, with the parent,
    // and either one's close would take the other's hold for its own. So
    // before the fork each object gets a second open file with a lock of its
    // own; the parent goes over to it and the child keeps the first. Both
    // holds exist at every moment, so neither side can find itself alone
    // while the other still holds the object.
    static void BeforeFork()
    {
        CNamedObjectTable& table = Get();
        table.mLock.lock();
        for (auto& [path, entry] : table.mOpen)
            entry.raw->PrepareFork();
    }
    static void AfterForkInParent()
    {
        CNamedObjectTable& table = Get();
        for (auto& [path, entry] : table.mOpen)
            entry.raw->AfterFork(true);
        table.mLock.unlock();
    }
    static void AfterForkInChild()
    {
        CNamedObjectTable& table = Get();
        for (auto& [path, entry] : table.mOpen)
            entry.raw->AfterFork(false);
        table.mLock.unlock();
    }

    std::unordered_map<std::string, SEntry> mOpen;
};

std::shared_ptr<CNamedObjectFile> CNamedObjectFile::Open(const SNamedObjectRequest& request,
                                                         SNamedObjectOutcome& outcome)
{
    outcome = {};
    // Both are destroyed, when need be, only after the table's lock is given
    // up: that may be a last close.
    std::shared_ptr<CNamedObjectFile> object;
    std::shared_ptr<CNamedObjectFile> readOnly;
    DWORD error = ERROR_SUCCESS;
    try {
        SObjectPlace place;
        error = Locate(request.name, place);
        if (!error) {
            const std::string path = place.folder + "/" + place.fileName;
            CNamedObjectTable& table = CNamedObjectTable::Get();
            std::lock_guard lock(table.mLock);
            object = table.Find(path);
            if (object && object->Kind() != request.kind) {
                error = ERROR_INVALID_HANDLE;
            } else if (object && request.writable && !object->Writable()) {
                // Opened for reading so far: a writable open of its own
                // takes its place for later opens.
                readOnly = std::move(object);
            }
            if (object) {
                outcome.existed = true;
            } else if (!error) {
                SOpenedFile opened;
                error = OpenInFolder(request, place, opened, outcome);
                if (!error) {
                    object = std::make_shared<CNamedObjectFile>(SPrivate{}, place.folder, place.fileName,
                                                                opened.fd.Get(), request.kind, opened.dataSize,
                                                                request.writable);
                    opened.fd.Release();
                    table.Insert(path, object);
                    if (opened.headerPage != MAP_FAILED) {
                        object->mHeaderPage = std::exchange(opened.headerPage, MAP_FAILED);
                        char* page = static_cast<char*>(object->mHeaderPage);
                        object->mMutex = reinterpret_cast<pthread_mutex_t*>(page + kMutexOffset);
                        object->mAbandonedMark = reinterpret_cast<uint32_t*>(page + kAbandonedMarkOffset);
                        opened.lockedMutex = nullptr;
                    }
                }
            }
        }
    } catch (const std::bad_alloc&) {
        error = ERROR_NOT_ENOUGH_MEMORY;
    }
    if (error) {
        object.reset();
        SetLastError(error);
        return nullptr;
    }
    return object;
}

CNamedObjectFile::CNamedObjectFile(SPrivate, std::string folder, std::string fileName, int fd,
                                   ENamedObjectKind kind, uint64_t dataSize, bool writable)
    : mFolder(std::move(folder)), mFileName(std::move(fileName)), mFd(fd), mKind(kind), mDataSize(dataSize),
      mWritable(writable)
{
}

CNamedObjectFile::~CNamedObjectFile()
{
    CNamedObjectTable& table = CNamedObjectTable::Get();
    std::lock_guard lock(table.mLock);
    table.Forget(this);
    if (mHeaderPage != nullptr)
        ::munmap(mHeaderPage, PageSize());
    // The last close anywhere removes the file. The descriptor closes before
    // the folder's lock is given up, so that a closer after us sees us gone.
    CFd dir(::open(mFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    int locked = -1;
    if (dir) {
        do {
            locked = ::flock(dir.Get(), LOCK_EX);
        } while (locked != 0 && errno == EINTR);
    }
    bool held = true;
    if (locked == 0 && HeldByOthers(mFd, held) == ERROR_SUCCESS && !held) {
        struct stat ours, named;
        if (::fstat(mFd, &ours) == 0 &&
            ::fstatat(dir.Get(), mFileName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            ours.st_dev == named.st_dev && ours.st_ino == named.st_ino)
            ::unlinkat(dir.Get(), mFileName.c_str(), 0);
    }
    ::close(mFd);
}

uint64_t CNamedObjectFile::DataOffset() const
{
    return PageSize();
}

void CNamedObjectFile::PrepareFork()
{
    // /proc/self/fd opens the same file anew, also when it has been removed.
    // Where that fails the child keeps sharing the parent's open file.
    char path[48];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", mFd);
    CFd second(::open(path, (mWritable ? O_RDWR : O_RDONLY) | O_CLOEXEC));
    if (second && TakeReadLock(second.Get()))
        mForkFd = second.Release();
}

void CNamedObjectFile::AfterFork(bool inParent)
{
    if (mForkFd < 0)
        return;
    if (inParent)
        ::dup3(mForkFd, mFd, O_CLOEXEC);
    ::close(mForkFd);
    mForkFd = -1;
}

std::string NamedObjectFileName(std::string_view name)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '_' || byte == '-';
        if (plain) {
            escaped += c;
        } else {
            escaped += '%';
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0xF];
        }
    }
    if (escaped.size() <= kMaxEscapedLength)
        return escaped;
    // FNV-1a; the full name in the header tells two hashed names apart.
    uint64_t hash = 0xCBF29CE484222325;
    for (const char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001B3;
    }
    char hashed[24];
    std::snprintf(hashed, sizeof hashed, "#%016llX", static_cast<unsigned long long>(hash));
    return hashed;
}

} // namespace Qvt::Win32
