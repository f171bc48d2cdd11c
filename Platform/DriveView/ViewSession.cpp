#include "Platform/DriveView/ViewSession.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace Qvt::DriveView {

CViewSession::CViewSession(std::shared_ptr<Fs::IVolume> volume, SViewOwner owner, int control)
    : mVolume(std::move(volume)), mOwner(owner), mControl(control)
{
    ::clock_gettime(CLOCK_REALTIME, &mStarted);
}

void CViewSession::FileOpened()
{
    std::lock_guard lock(mCountMutex);
    if (mOpenFiles++ == 0)
        Say("files", 1);
}

void CViewSession::FileClosed()
{
    std::lock_guard lock(mCountMutex);
    if (--mOpenFiles == 0)
        Say("files", 0);
}

void CViewSession::FolderFileOpened()
{
    {
        std::lock_guard lock(mCountMutex);
        ++mFolderFiles;
    }
    FileOpened();
}

void CViewSession::FolderFileClosed()
{
    {
        std::lock_guard lock(mCountMutex);
        --mFolderFiles;
    }
    FileClosed();
}

int CViewSession::LendVolume()
{
    std::unique_lock gate(mGate);
    if (mDetached)
        return EIO;
    std::lock_guard lock(mCountMutex);
    if (mLent == 0 && mFileSystem) {
        if (mFolderFiles != 0)
            return EBUSY;
        mFolderReadOnly = mFileSystem->IsReadOnly();
        const int error = mFileSystem->Detach();
        mFileSystem.reset();
        if (error != 0)
            return error;
        mLent = 1;
        return mVolume->Flush();
    }
    ++mLent;
    return 0;
}

void CViewSession::ReturnVolume()
{
    {
        std::unique_lock gate(mGate);
        std::lock_guard lock(mCountMutex);
        if (mLent == 0 || --mLent != 0 || mDetached)
            return;
        // What the volume file wrote may be another file system, or none.
        int error = 0;
        mFileSystem = Fs::MountFileSystem(mVolume, mFolderReadOnly || mVolume->IsReadOnly(), error);
        if (!mFileSystem)
            return;
    }
    if (mReturned)
        mReturned();
}

void CViewSession::ShowVolume()
{
    CEntry entry(*this);
    if (entry && mFileSystem)
        mFileSystem->Flush();
}

int CViewSession::Flush()
{
    CEntry entry(*this);
    if (!entry)
        return EIO;
    int error = mFileSystem ? mFileSystem->Flush() : 0;
    const int flushed = mVolume->Flush();
    return error != 0 ? error : flushed;
}

int CViewSession::Detach()
{
    std::unique_lock lock(mGate);
    if (mDetached)
        return 0;
    mDetached = true;
    int error = mFileSystem ? mFileSystem->Detach() : 0;
    const int flushed = mVolume->Flush();
    return error != 0 ? error : flushed;
}

void CViewSession::Say(const char* word, long value)
{
    if (mControl < 0)
        return;
    char line[64];
    const int length = std::snprintf(line, sizeof line, "%s %ld\n", word, value);
    std::lock_guard lock(mSayMutex);
    for (int done = 0; done < length;) {
        const ssize_t now = ::write(mControl, line + done, static_cast<size_t>(length - done));
        if (now < 0 && errno == EINTR)
            continue;
        if (now <= 0)
            return;
        done += static_cast<int>(now);
    }
}

} // namespace Qvt::DriveView
