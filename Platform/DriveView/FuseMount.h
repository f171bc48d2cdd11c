// One FUSE mount of a drive view: a table of operations served by threads
// of its own on a mount the driver host made (a folder, or a regular file
// for the volume file) and handed over as its /dev/fuse descriptor, until
// the host takes the mount away and the last program inside has left.
#pragma once

#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <thread>

namespace Qvt::DriveView {

class CFuseMount {
public:
    CFuseMount() = default;
    ~CFuseMount();
    CFuseMount(const CFuseMount&) = delete;
    CFuseMount& operator=(const CFuseMount&) = delete;

    // Serves the mount `fuse` stands for (the descriptor is the mount's
    // from here on, whatever the outcome): 0, or the errno of why not.
    int Mount(int fuse, const fuse_operations& operations, void* data);
    // Waits for the threads to end: the mount has gone and nobody is inside.
    void Wait();

private:
    fuse* mFuse = nullptr;
    std::thread mLoop;
};

// The calls of each mount; their private data is the view's CViewSession.
const fuse_operations& VolumeFileOperations();
const fuse_operations& FolderOperations();

} // namespace Qvt::DriveView
