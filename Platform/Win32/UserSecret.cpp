/*
 * Keeps per-user secrets as small files under the state root, checking ownership and mode at each
 * step. ReadOrCreateUserSecret makes the shared keys folder and the user's private one, then reads
 * the secret file. When the file is missing, the caller makes a secret, which is stored by writing
 * a temporary file and linking it into place. The stored file is then read back, so racing
 * processes agree on the first secret stored.
 */
#include "Platform/Win32/UserSecret.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Posix/Transfer.h"
#include "Platform/StateRoot/StateRoot.h"

namespace Qvt::Win32 {
namespace {

void Wipe(void* block, size_t size)
{
    // Volatile stores cannot be dropped by the optimizer, even though the buffer is not read
    // again.
    volatile auto* bytes = static_cast<volatile uint8_t*>(block);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = 0;
}

// Makes the folder when missing; an existing one must be a real folder and,
// with `owner` set, the user's own and closed to everyone else.
DWORD EnsureFolder(const std::string& path, mode_t mode, bool owner)
{
    // chmod follows mkdir because the umask may narrow the mode: 01777 under umask 022 would
    // become 01755.
    if (::mkdir(path.c_str(), mode) == 0)
        (void)::chmod(path.c_str(), mode);
    else if (errno != EEXIST)
        return Win32ErrorFromErrno(errno);
    struct stat st {};
    // lstat is used rather than stat, so a link placed where the folder should be is not followed
    // and fails the folder test.
    if (::lstat(path.c_str(), &st) != 0)
        return Win32ErrorFromErrno(errno);
    if (!S_ISDIR(st.st_mode))
        return ERROR_ACCESS_DENIED;
    if (owner && (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0))
        return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

// Reads exactly `size` bytes from a file that must be the user's own,
// 0600 or closer, and exactly that long.
DWORD ReadSecretFile(const std::string& path, uint8_t* secret, size_t size)
{
    // O_NOFOLLOW refuses a link at the name, and O_NONBLOCK keeps a FIFO from stalling the open.
    // The checks below use fstat on this descriptor, so they describe the very file that is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return Win32ErrorFromErrno(errno);
    DWORD error = ERROR_SUCCESS;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        error = Win32ErrorFromErrno(errno);
    else if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        error = ERROR_ACCESS_DENIED;
    else if (static_cast<uint64_t>(st.st_size) != size)
        error = ERROR_INVALID_DATA;
    if (error == ERROR_SUCCESS) {
        const int result = Posix::ReadAll(fd, secret, size);
        if (result != 0)
            error = result == Posix::kNothingMoved ? ERROR_INVALID_DATA : Win32ErrorFromErrno(result);
    }
    ::close(fd);
    return error;
}

// Writes a new secret under a name of its own, then links it into place:
// the link fails when another process stored one first.
DWORD StoreSecretFile(const std::string& folder, const std::string& path, const uint8_t* secret, size_t size)
{
    std::random_device random;
    const std::string temporary = folder + "/.new-" + std::to_string(random()) + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return Win32ErrorFromErrno(errno);
    DWORD error = ERROR_SUCCESS;
    if (const int result = Posix::WriteAll(fd, secret, size); result != 0)
        error = Win32ErrorFromErrno(result == Posix::kNothingMoved ? EIO : result);
    // The data is synced before the link makes it visible under its name.
    if (error == ERROR_SUCCESS && ::fsync(fd) != 0)
        error = Win32ErrorFromErrno(errno);
    ::close(fd);
    // EEXIST means another process stored its secret first. That is no error, because the caller
    // reads back whichever file holds the name. The temporary name is removed in every case.
    if (error == ERROR_SUCCESS && ::link(temporary.c_str(), path.c_str()) != 0 && errno != EEXIST)
        error = Win32ErrorFromErrno(errno);
    ::unlink(temporary.c_str());
    return error;
}

} // namespace

DWORD ReadOrCreateUserSecret(const char* name, uint8_t* secret, size_t size,
                             const std::function<bool(uint8_t*, size_t)>& make)
{
    // The buffer is zeroed first so the early returns below, which skip Wipe, still leave it zero.
    std::memset(secret, 0, size);
    const std::string keys = StateRoot() + "/keys";
    const std::string folder = keys + "/" + std::to_string(::geteuid());
    const std::string path = folder + "/" + name;
    DWORD error = EnsureFolder(keys, 01777, false);
    if (error == ERROR_SUCCESS)
        error = EnsureFolder(folder, 0700, true);
    if (error != ERROR_SUCCESS)
        return error;

    error = ReadSecretFile(path, secret, size);
    if (error == ERROR_FILE_NOT_FOUND) {
        error = make(secret, size) ? StoreSecretFile(folder, path, secret, size) : ERROR_NOT_ENOUGH_MEMORY;
        if (error == ERROR_SUCCESS)
            error = ReadSecretFile(path, secret, size);
    }
    if (error != ERROR_SUCCESS)
        Wipe(secret, size);
    return error;
}

} // namespace Qvt::Win32
