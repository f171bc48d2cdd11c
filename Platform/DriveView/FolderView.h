// The drive folder: the unit's file system (FAT read and write, ISO 9660
// read) as a folder, served through FUSE's low-level interface, so that the
// kernel knows each file by one number (FolderNodes.h) and is told when the
// volume under the folder changed.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Platform/DriveView/FolderNodes.h"
#include "Platform/DriveView/FuseMount.h"
#include "Platform/DriveView/ViewSession.h"

namespace Qvt::DriveView {

class CFolderView final : public IFolderKeeper {
public:
    explicit CFolderView(CViewSession& session) : mSession(session) {}
    CFolderView(const CFolderView&) = delete;
    CFolderView& operator=(const CFolderView&) = delete;

    // Serves the folder on the mount `fuse` stands for (CFuseMount::Mount):
    // 0, or the errno of why not.
    [[nodiscard]] int Mount(int fuse);
    void Wait() { mMount.Wait(); }

    void LetGo() override { mNodes.LetGo(); }
    void TakeBack(Fs::IFileSystem* fileSystem, bool written) override;
    void TellKernel() override;

private:
    struct SCalls; // the operations, in FolderView.cpp

    // The folder's names or a file's attributes changed: listings made
    // before no longer hand the kernel names and attributes.
    void Changed() { mChanges.fetch_add(1); }

    CViewSession& mSession;
    std::atomic<uint64_t> mChanges{0};
    CFolderNodes mNodes;
    std::mutex mNewsMutex;
    SKernelNews mNews;
    CFuseMount mMount; // last: its threads end before the rest goes
};

} // namespace Qvt::DriveView
