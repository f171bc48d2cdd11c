// One FUSE mount of a drive view: a table of operations served by threads
// of its own on a mount the driver host made (a folder, or a regular file
// for the volume file) and handed over as its /dev/fuse descriptor, until
// the host takes the mount away and the last program inside has left. The
// table is libfuse's path-based one, or its low-level one, which addresses
// files by the numbers the view gives them.
#pragma once

// libfuse 3.12: the loops take a configuration the caller owns.
#define FUSE_USE_VERSION 312
#include <fuse.h>
#include <fuse_lowlevel.h>

#include <thread>

#include "Platform/DriveView/ViewProtocol.h"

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
    int Mount(int fuse, const fuse_lowlevel_ops& operations, void* data);
    // Waits for the threads to end: the mount has gone and nobody is inside.
    void Wait();
    // The kernel's connection, to tell it what its caches hold no longer;
    // null before a mount.
    fuse_session* Session() const { return mSession; }

private:
    void Serve();

    fuse* mFuse = nullptr;
    fuse_session* mSession = nullptr;
    std::thread mLoop;
};

// The calls of the volume file; their private data is the view's CViewSession.
const fuse_operations& VolumeFileOperations();

} // namespace Qvt::DriveView
