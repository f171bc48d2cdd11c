#include "Platform/DriveView/FuseMount.h"

#include <vector>

#include "Platform/DriveView/DetachMount.h"

namespace Qvt::DriveView {
namespace {

// libfuse's arguments: a program name and the options.
struct SMountArguments {
    explicit SMountArguments(const std::string& options) : list(options)
    {
        argv = {program.data(), dashO.data(), list.data()};
        args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
    }
    ~SMountArguments() { fuse_opt_free_args(&args); }

    std::string program = "qvtview";
    std::string dashO = "-o";
    std::string list;
    std::vector<char*> argv;
    fuse_args args;
};

} // namespace

CFuseMount::~CFuseMount()
{
    Unmount();
    Wait();
    if (mFuse != nullptr) {
        fuse_unmount(mFuse);
        fuse_destroy(mFuse);
    } else if (mSession != nullptr) {
        fuse_session_unmount(mSession);
        fuse_session_destroy(mSession);
    }
}

int CFuseMount::Mount(const std::string& path, const fuse_operations& operations, const std::string& options,
                      void* data)
{
    SMountArguments arguments(options);
    mFuse = fuse_new(&arguments.args, &operations, sizeof operations, data);
    if (mFuse == nullptr)
        return EINVAL;
    if (fuse_mount(mFuse, path.c_str()) != 0)
        return EACCES;
    mSession = fuse_get_session(mFuse);
    return Serve(path);
}

int CFuseMount::Mount(const std::string& path, const fuse_lowlevel_ops& operations, const std::string& options,
                      void* data)
{
    SMountArguments arguments(options);
    mSession = fuse_session_new(&arguments.args, &operations, sizeof operations, data);
    if (mSession == nullptr)
        return EINVAL;
    if (fuse_session_mount(mSession, path.c_str()) != 0)
        return EACCES;
    return Serve(path);
}

int CFuseMount::Serve(const std::string& path)
{
    mMounted = true;
    mPath = path;
    mLoop = std::thread([this] {
        fuse_loop_config* config = fuse_loop_cfg_create();
        if (mFuse != nullptr)
            fuse_loop_mt(mFuse, config);
        else
            fuse_session_loop_mt(mSession, config);
        fuse_loop_cfg_destroy(config);
    });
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
