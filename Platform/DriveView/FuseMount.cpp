#include "Platform/DriveView/FuseMount.h"

#include <vector>

#include "Platform/DriveView/DetachMount.h"

namespace Qvt::DriveView {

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
