// A file descriptor that closes itself.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace Qvt::Posix {

class CUniqueFd {
public:
    CUniqueFd() = default;
    explicit CUniqueFd(int fd) : mFd(fd) {}
    ~CUniqueFd() { Reset(); }
    CUniqueFd(CUniqueFd&& other) noexcept : mFd(std::exchange(other.mFd, -1)) {}
    CUniqueFd& operator=(CUniqueFd&& other) noexcept
    {
        if (this != &other)
            Reset(std::exchange(other.mFd, -1));
        return *this;
    }
    CUniqueFd(const CUniqueFd&) = delete;
    CUniqueFd& operator=(const CUniqueFd&) = delete;

    int Get() const { return mFd; }
    bool Valid() const { return mFd >= 0; }
    int Release() { return std::exchange(mFd, -1); }
    // Closes the descriptor: 0, or the errno of a close that reported a
    // failure (a write the file system could not complete).
    int Close()
    {
        const int fd = std::exchange(mFd, -1);
        return fd < 0 || ::close(fd) == 0 ? 0 : errno;
    }
    void Reset(int fd = -1)
    {
        if (mFd >= 0)
            ::close(mFd);
        mFd = fd;
    }

private:
    int mFd = -1;
};

} // namespace Qvt::Posix
