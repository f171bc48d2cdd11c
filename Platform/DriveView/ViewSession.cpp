#include "Platform/DriveView/ViewSession.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include "Platform/DriveView/ViewProtocol.h"

namespace Qvt::DriveView {

CViewSession::CViewSession(std::shared_ptr<Fs::IVolume> volume, SViewOwner owner, int control)
    : mVolume(std::move(volume)), mOwner(owner), mControl(control)
{
    ::clock_gettime(CLOCK_REALTIME, &mStarted);
    mKeeper = std::thread([this] { Keep(); });
}

CViewSession::~CViewSession()
{
    {
        std::lock_guard lock(mCountMutex);
        mEnding = true;
    }
    mKeeperWake.notify_all();
    mKeeper.join();
}

void CViewSession::FileOpened()
{
    std::lock_guard lock(mCountMutex);
    // A notice of none open not yet sent is taken back: the host still
    // believes one is.
    if (mOpenFiles++ == 0 && !std::exchange(mClosedNoticeDue, false))
        Say(kSayFiles, 1);
}

void CViewSession::FileClosed()
{
    std::lock_guard lock(mCountMutex);
    if (--mOpenFiles == 0) {
        mClosedNoticeDue = true;
        mClosedAt = Clock::now() + kClosedNoticeDelay;
        mKeeperWake.notify_all();
    }
}

void CViewSession::SayOpenFiles()
{
    std::lock_guard lock(mCountMutex);
    if (std::exchange(mClosedNoticeDue, false))
        Say(kSayFiles, 0);
}

void CViewSession::FolderCalled()
{
    mLastCall.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    if (!mCalled.exchange(true)) {
        // Under the keeper's lock, so that it is either waiting (and wakes)
        // or has yet to look at mCalled.
        std::lock_guard lock(mCountMutex);
        mKeeperWake.notify_all();
    }
}

void CViewSession::Keep()
{
    std::unique_lock lock(mCountMutex);
    // Since when the keeper has seen folder calls that no flush followed
    // (max: none).
    Clock::time_point busySince = Clock::time_point::max();
    const auto flushDue = [&](Clock::time_point now) {
        if (!mCalled.load())
            return Clock::time_point::max();
        if (busySince == Clock::time_point::max())
            busySince = now;
        const Clock::time_point last{Clock::duration(mLastCall.load(std::memory_order_relaxed))};
        return std::min(last + kQuietFlushDelay, busySince + kBusyFlushDelay);
    };
    while (!mEnding) {
        const Clock::time_point now = Clock::now();
        const Clock::time_point flushAt = flushDue(now);
        const Clock::time_point noticeAt = mClosedNoticeDue ? mClosedAt : Clock::time_point::max();
        if (noticeAt <= now) {
            mClosedNoticeDue = false;
            Say(kSayFiles, 0);
        }
        if (flushAt <= now) {
            // Calls from here on start a new round.
            mCalled = false;
            busySince = Clock::time_point::max();
            lock.unlock();
            // A flush that fails leaves what it could not write pending for
            // the next one, which someone waits for (fsync, a lock, the
            // detach) and which answers the error.
            {
                CEntry entry(*this);
                if (entry && mFileSystem && !mFileSystem->IsReadOnly())
                    (void)mFileSystem->Flush();
            }
            lock.lock();
            continue;
        }
        if (noticeAt <= now)
            continue;
        const Clock::time_point wake = std::min(flushAt, noticeAt);
        if (wake == Clock::time_point::max())
            mKeeperWake.wait(lock);
        else
            mKeeperWake.wait_until(lock, wake);
    }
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

void CViewSession::SetFolder(IFolderKeeper* folder)
{
    std::unique_lock gate(mGate);
    mFolder = folder;
}

int CViewSession::LendVolume(bool write, bool& lent)
{
    lent = false;
    {
        std::unique_lock gate(mGate);
        if (mDetached)
            return EIO;
        std::lock_guard lock(mCountMutex);
        if (mLent != 0 || !mFileSystem) {
            // Already lent, or nothing to take it from: a volume with no file
            // system gets one mounted when it comes back (formatted meanwhile).
            if (mLent++ == 0)
                mWritten = false;
            lent = true;
            return 0;
        }
        const bool inUse = mFolderFiles != 0;
        if (write && inUse)
            return EBUSY;
        if (write || (!inUse && !mFileSystem->IsReadOnly())) {
            mFolderReadOnly = mFileSystem->IsReadOnly();
            if (mFolder != nullptr)
                mFolder->LetGo();
            const int error = mFileSystem->Detach();
            mFileSystem.reset();
            if (error != 0)
                return error;
            mLent = 1;
            mWritten = false;
            lent = true;
            return mVolume->Flush();
        }
    }
    ShowVolume();
    return 0;
}

void CViewSession::ReturnVolume()
{
    IFolderKeeper* folder = nullptr;
    bool mounted = false;
    {
        std::unique_lock gate(mGate);
        std::lock_guard lock(mCountMutex);
        if (mLent == 0 || --mLent != 0 || mDetached)
            return;
        // What the volume file wrote may be another file system, or none.
        int error = 0;
        mFileSystem = Fs::MountFileSystem(mVolume, mFolderReadOnly || mVolume->IsReadOnly(), error);
        mounted = mFileSystem != nullptr;
        folder = mFolder;
        if (folder != nullptr)
            folder->TakeBack(mFileSystem.get(), mWritten.exchange(false));
    }
    if (folder != nullptr)
        folder->TellKernel();
    if (mounted && mReturned)
        mReturned();
}

void CViewSession::ShowVolume()
{
    CEntry entry(*this);
    // A flush that fails here leaves what it could not write pending: the
    // next flush (the host's, or the one at detach) writes it again and
    // answers the error there, where someone waits for it.
    if (entry && mFileSystem)
        (void)mFileSystem->Flush();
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
    // Files still open let go first, so that a removed one leaves no
    // clusters taken behind.
    if (mFolder != nullptr && mFileSystem)
        mFolder->LetGo();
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
