#include "Platform/DriveView/FuseMount.h"

#include <sys/mount.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

extern char** environ;

namespace Qvt::DriveView {

// The mount goes from the tree at once; its connection ends when the last
// process inside has left, and then the loop's threads end. Root detaches
// it itself, a user through fusermount3 (which only detaches its own).
void DetachMount(const std::string& path)
{
    if (::geteuid() == 0) {
        ::umount2(path.c_str(), MNT_DETACH);
        return;
    }
    std::string program = "fusermount3";
    std::string unmount = "-uqz";
    std::string target = path;
    char* argv[] = {program.data(), unmount.data(), target.data(), nullptr};
    pid_t child = -1;
    if (::posix_spawnp(&child, "fusermount3", nullptr, nullptr, argv, environ) != 0)
        return;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

CFuseMount::~CFuseMount()
{
    Unmount();
    Wait();
    if (mFuse != nullptr) {
        fuse_unmount(mFuse);
        fuse_destroy(mFuse);
    }
}

int CFuseMount::Mount(const std::string& path, const fuse_operations& operations, const std::string& options,
                      void* data)
{
    std::string program = "qvtview";
    std::string dashO = "-o";
    std::string list = options;
    std::vector<char*> argv{program.data(), dashO.data(), list.data()};
    fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
    mFuse = fuse_new(&args, &operations, sizeof operations, data);
    fuse_opt_free_args(&args);
    if (mFuse == nullptr)
        return EINVAL;
    if (fuse_mount(mFuse, path.c_str()) != 0)
        return EACCES;
    mMounted = true;
    mPath = path;
    mLoop = std::thread([this] { fuse_loop_mt(mFuse, 0); });
    return 0;
}

void CFuseMount::Unmount()
{
    if (!mMounted)
        return;
    mMounted = false;
    DetachMount(mPath);
}

void CFuseMount::Wait()
{
    if (mLoop.joinable())
        mLoop.join();
}

} // namespace Qvt::DriveView
