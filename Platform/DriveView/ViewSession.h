// What the two mounts of one drive view share: the unit's volume, the file
// system on it (when one was recognised), the owner the files show, the
// count of open files the host is told about, and the gate that turns every
// call into EIO once the view has let go of its volume.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "Platform/FileSystem/FileSystem.h"

namespace Qvt::DriveView {

struct SViewOwner {
    uid_t uid = 0;
    gid_t gid = 0;
};

class CViewSession {
public:
    // `control` is the host's socket (-1: none, as in tests of one mount).
    CViewSession(std::shared_ptr<Fs::IVolume> volume, SViewOwner owner, int control);
    CViewSession(const CViewSession&) = delete;
    CViewSession& operator=(const CViewSession&) = delete;

    Fs::IVolume& Volume() { return *mVolume; }
    std::shared_ptr<Fs::IVolume> SharedVolume() const { return mVolume; }
    Fs::IFileSystem* FileSystem() { return mFileSystem.get(); }
    void SetFileSystem(std::unique_ptr<Fs::IFileSystem> fileSystem) { mFileSystem = std::move(fileSystem); }
    // Files of the folder (not of the volume file) open now.
    void FolderFileOpened();
    void FolderFileClosed();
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

    void FileOpened();
    void FileClosed();

    // The volume file, while open, takes the volume from the file system,
    // as a program that opens a volume locks it on the platform: the file
    // system is detached cleanly (the folder answers EIO meanwhile) and
    // mounted again when the last such open closes. EBUSY while files of
    // the folder are open. The caller holds no entry.
    int LendVolume();
    void ReturnVolume();
    // Before a program reads the volume file: what the file system holds
    // reaches the volume first.
    void ShowVolume();
    // Called (no lock held) when a file system was mounted again after the
    // volume came back, so that a volume formatted through the volume file
    // gets its folder.
    void SetFileSystemReturned(std::function<void()> returned) { mReturned = std::move(returned); }

    // The file system's pending data and metadata, then the unit's cache.
    int Flush();
    // Waits for the calls in progress, flushes, detaches the file system
    // cleanly; every later call answers EIO.
    int Detach();

    // One line to the host.
    void Say(const char* word, long value);

private:
    std::shared_ptr<Fs::IVolume> mVolume;
    std::unique_ptr<Fs::IFileSystem> mFileSystem;
    const SViewOwner mOwner;
    timespec mStarted{};
    const int mControl;
    std::mutex mSayMutex;
    std::mutex mCountMutex;
    long mOpenFiles = 0;
    long mFolderFiles = 0;
    long mLent = 0;
    bool mFolderReadOnly = false;
    std::shared_mutex mGate;
    bool mDetached = false;
    std::function<void()> mReturned;
};

} // namespace Qvt::DriveView
