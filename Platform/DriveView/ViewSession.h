// What the two mounts of one drive view share: the unit's volume, the file
// system on it (when one was recognised), the owner the files show, the
// count of files in use that the host is told about, the gate that turns
// every call into EIO once the view has let go of its volume, and a keeper
// thread that tells the host late of files all closed and flushes the file
// system once the folder has been quiet a while.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "Platform/FileSystem/FileSystem.h"

namespace Qvt::DriveView {

struct SViewOwner {
    uid_t uid = 0;
    gid_t gid = 0;
};

// What the folder keeps of the file system between calls (its open files,
// the numbers the kernel knows its files by), told when the volume file
// takes the volume and gives it back.
class IFolderKeeper {
public:
    virtual ~IFolderKeeper() = default;
    // The file system is about to be detached (for the volume file, whose
    // program finds no file of the folder in use then, or for good); no
    // call of the folder is in progress and none starts. The open files let
    // go of it first: what they hold reaches the volume, and a removed
    // file's clusters are freed.
    virtual void LetGo() = 0;
    // The volume is back, with `fileSystem` mounted on it again (null: none
    // was recognised); `written` when the volume file wrote to it. No call of
    // the folder is in progress and none starts.
    virtual void TakeBack(Fs::IFileSystem* fileSystem, bool written) = 0;
    // After TakeBack, with no lock held: the kernel forgets what it holds of
    // the volume as it was.
    virtual void TellKernel() = 0;
};

class CViewSession {
public:
    // How long the host is told nothing after the last file closed: a new
    // open within it takes the notice back, so that a program working
    // through many files one at a time (a copy, a read of a tree) costs the
    // host no wake-up per file. Short beside the lock's wait for closing
    // files (half a second), so that a lock after the last close succeeds.
    static constexpr std::chrono::milliseconds kClosedNoticeDelay{20};
    // How long the folder must have had no call before its file system
    // writes what it keeps in memory (changes of names and times). Long
    // beside the pauses within a burst of work (a copy, an unpack, a
    // removal of a tree), which then costs one flush at its end and not one
    // per pause; short enough that a change reaches the unit, where the
    // host keeps it should the view end, about as soon as a user looks.
    static constexpr std::chrono::milliseconds kQuietFlushDelay{1000};
    // The longest a busy folder keeps such changes before it writes them
    // without waiting for quiet.
    static constexpr std::chrono::milliseconds kBusyFlushDelay{5000};

    // `control` is the host's socket (-1: none, as in tests of one mount).
    CViewSession(std::shared_ptr<Fs::IVolume> volume, SViewOwner owner, int control);
    ~CViewSession();
    CViewSession(const CViewSession&) = delete;
    CViewSession& operator=(const CViewSession&) = delete;

    Fs::IVolume& Volume() { return *mVolume; }
    std::shared_ptr<Fs::IVolume> SharedVolume() const { return mVolume; }
    Fs::IFileSystem* FileSystem() { return mFileSystem.get(); }
    void SetFileSystem(std::unique_ptr<Fs::IFileSystem> fileSystem) { mFileSystem = std::move(fileSystem); }
    // The folder, once it is mounted.
    void SetFolder(IFolderKeeper* folder);
    const SViewOwner& Owner() const { return mOwner; }
    // When the view took the medium: the times of the volume file, and of
    // what the file system keeps no time for (a FAT volume's root folder).
    const timespec& Started() const { return mStarted; }

    // Held by every call for its length; false (answer EIO) once detached.
    class CEntry {
    public:
        explicit CEntry(CViewSession& session) : mLock(session.mGate), mOpen(!session.mDetached) {}
        explicit operator bool() const { return mOpen; }

    private:
        std::shared_lock<std::shared_mutex> mLock;
        bool mOpen;
    };

    // A file of the view is in use: from its open, or from its next use
    // after one of its descriptors was closed, until a descriptor of it is
    // closed. The kernel tells of each close before close() returns, but of
    // the last one only some time after; a file whose descriptor was closed
    // counts as closed, so that the other road opens at once.
    void FileOpened();
    void FileClosed();
    // The same for a file of the folder (not of the volume file).
    void FolderFileOpened();
    void FolderFileClosed();
    // Before an answer to the host: it learns now that no file is open
    // where it has not been told yet, so that what it decides on the answer
    // (a lock, an eject) rests on the count as it is.
    void SayOpenFiles();

    // A call of the folder: the keeper flushes the file system once calls
    // have stopped for kQuietFlushDelay (or after kBusyFlushDelay of them).
    void FolderCalled();

    // The volume file, while a program uses it, takes the volume from the
    // file system, as a program that opens a volume locks it on the
    // platform: the file system is detached cleanly (the folder answers EIO
    // meanwhile) and mounted again once the last such program has closed the
    // file. A program that opens it for writing gets EBUSY while files of
    // the folder are in use; one that reads it then, or reads a file system
    // that has nothing unwritten (read only), sees the volume as it is,
    // flushed, and the folder keeps it (`lent` false). `lent` true: the
    // caller gives it back with ReturnVolume, also after an error. The
    // caller holds no entry.
    [[nodiscard]] int LendVolume(bool write, bool& lent);
    void ReturnVolume();
    // The volume file wrote to the volume while it had it.
    void VolumeWritten() { mWritten = true; }
    // Called (no lock held) when a file system was mounted again after the
    // volume came back, so that a volume formatted through the volume file
    // gets its folder.
    void SetFileSystemReturned(std::function<void()> returned) { mReturned = std::move(returned); }

    // The file system's pending data and metadata, then the unit's cache.
    [[nodiscard]] int Flush();
    // Waits for the calls in progress, flushes, detaches the file system
    // cleanly; every later call answers EIO.
    [[nodiscard]] int Detach();

    // One line to the host.
    void Say(const char* word, long value);

private:
    // What the file system holds reaches the volume, for a reader of the
    // volume file.
    void ShowVolume();
    // The keeper thread: the late notice of files closed, and the flush
    // after quiet.
    void Keep();

    using Clock = std::chrono::steady_clock;

    std::shared_ptr<Fs::IVolume> mVolume;
    std::unique_ptr<Fs::IFileSystem> mFileSystem;
    const SViewOwner mOwner;
    timespec mStarted{};
    const int mControl;
    std::mutex mSayMutex;
    std::mutex mCountMutex; // also the keeper's
    std::condition_variable mKeeperWake;
    bool mEnding = false;
    long mOpenFiles = 0;
    // The host believes a file is open while none is; it is told at mClosedAt.
    bool mClosedNoticeDue = false;
    Clock::time_point mClosedAt;
    // Folder calls since the keeper last looked, and when the last began.
    std::atomic<bool> mCalled{false};
    std::atomic<Clock::rep> mLastCall{0};
    long mFolderFiles = 0;
    long mLent = 0;
    std::atomic<bool> mWritten{false};
    bool mFolderReadOnly = false;
    std::shared_mutex mGate;
    bool mDetached = false;
    IFolderKeeper* mFolder = nullptr;
    std::function<void()> mReturned;
    std::thread mKeeper; // last: it starts once the rest is made
};

} // namespace Qvt::DriveView
