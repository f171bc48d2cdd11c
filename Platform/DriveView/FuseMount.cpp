#include "Platform/DriveView/FuseMount.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace Qvt::DriveView {

CFuseMount::~CFuseMount()
{
    Wait();
    if (mFuse != nullptr)
        fuse_destroy(mFuse);
}

int CFuseMount::Mount(int fuse, const fuse_operations& operations, void* data)
{
    std::string program = "qvtview";
    std::vector<char*> argv{program.data()};
    fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
    mFuse = fuse_new(&args, &operations, sizeof operations, data);
    fuse_opt_free_args(&args);
    if (mFuse == nullptr) {
        ::close(fuse);
        return EINVAL;
    }
    // The library takes a mount made by another process as "/dev/fd/N":
    // it serves the descriptor and neither mounts nor unmounts anything.
    const std::string made = "/dev/fd/" + std::to_string(fuse);
    if (fuse_mount(mFuse, made.c_str()) != 0) {
        ::close(fuse);
        return EBADF;
    }
    mLoop = std::thread([this] { fuse_loop_mt(mFuse, 0); });
    return 0;
}

void CFuseMount::Wait()
{
    if (mLoop.joinable())
        mLoop.join();
}

} // namespace Qvt::DriveView
