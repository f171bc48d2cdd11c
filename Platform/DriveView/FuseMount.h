// One FUSE mount of a drive view: a table of operations served at a path
// (a folder, or a regular file for the volume file) by threads of its own,
// until the mount goes. The table is libfuse's path-based one, or its
// low-level one, which addresses files by the numbers the view gives them.
// Options are libfuse's ("ro", "default_permissions", "allow_other",
// "fsname=...").
#pragma once

// libfuse 3.12: the loops take a configuration the caller owns.
#define FUSE_USE_VERSION 312
#include <fuse.h>
#include <fuse_lowlevel.h>

#include <string>
#include <thread>

namespace Qvt::DriveView {

class CFuseMount {
public:
    CFuseMount() = default;
    ~CFuseMount();
    CFuseMount(const CFuseMount&) = delete;
    CFuseMount& operator=(const CFuseMount&) = delete;

    // 0, or the errno of why the mount could not be made.
    int Mount(const std::string& path, const fuse_operations& operations, const std::string& options, void* data);
    int Mount(const std::string& path, const fuse_lowlevel_ops& operations, const std::string& options, void* data);
    // Takes the mount away, lazily where a process is still inside; the
    // threads serve it until the last one has left.
    void Unmount();
    // Waits for the threads to end.
    void Wait();
    // The kernel's connection, to tell it what its caches hold no longer;
    // null before a mount.
    fuse_session* Session() const { return mSession; }

private:
    int Serve(const std::string& path);

    fuse* mFuse = nullptr;
    fuse_session* mSession = nullptr;
    bool mMounted = false;
    std::string mPath;
    std::thread mLoop;
};

// Takes a FUSE mount at `path` out of the tree lazily (also a stale one
// whose view is gone).
void DetachMount(const std::string& path);

// The calls of the volume file; their private data is the view's CViewSession.
const fuse_operations& VolumeFileOperations();

} // namespace Qvt::DriveView
