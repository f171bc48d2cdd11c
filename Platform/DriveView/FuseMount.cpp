#include "Platform/DriveView/FuseMount.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace Qvt::DriveView {
namespace {

// libfuse's arguments: the program's name alone (the host chose the mount's
// options when it made it).
struct SMountArguments {
    SMountArguments() { args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data()); }
    ~SMountArguments() { fuse_opt_free_args(&args); }
    SMountArguments(const SMountArguments&) = delete;
    SMountArguments& operator=(const SMountArguments&) = delete;

    std::string program = "qvtview";
    std::vector<char*> argv{program.data()};
    fuse_args args;
};

// The library takes a mount made by another process as "/dev/fd/N": it
// serves the descriptor and neither mounts nor unmounts anything.
std::string MadeMount(int fuse)
{
    return "/dev/fd/" + std::to_string(fuse);
}

} // namespace

CFuseMount::~CFuseMount()
{
    Wait();
    if (mFuse != nullptr)
        fuse_destroy(mFuse);
    else if (mSession != nullptr)
        fuse_session_destroy(mSession);
}

int CFuseMount::Mount(int fuse, const fuse_operations& operations, void* data)
{
    SMountArguments arguments;
    mFuse = fuse_new(&arguments.args, &operations, sizeof operations, data);
    if (mFuse == nullptr) {
        ::close(fuse);
        return EINVAL;
    }
    if (fuse_mount(mFuse, MadeMount(fuse).c_str()) != 0) {
        ::close(fuse);
        return EBADF;
    }
    mSession = fuse_get_session(mFuse);
    Serve();
    return 0;
}

int CFuseMount::Mount(int fuse, const fuse_lowlevel_ops& operations, void* data)
{
    SMountArguments arguments;
    mSession = fuse_session_new(&arguments.args, &operations, sizeof operations, data);
    if (mSession == nullptr) {
        ::close(fuse);
        return EINVAL;
    }
    if (fuse_session_mount(mSession, MadeMount(fuse).c_str()) != 0) {
        ::close(fuse);
        return EBADF;
    }
    Serve();
    return 0;
}

void CFuseMount::Serve()
{
    mLoop = std::thread([this] {
        fuse_loop_config* config = fuse_loop_cfg_create();
        if (mFuse != nullptr)
            fuse_loop_mt(mFuse, config);
        else
            fuse_session_loop_mt(mSession, config);
        fuse_loop_cfg_destroy(config);
    });
}

void CFuseMount::Wait()
{
    if (mLoop.joinable())
        mLoop.join();
}

} // namespace Qvt::DriveView
