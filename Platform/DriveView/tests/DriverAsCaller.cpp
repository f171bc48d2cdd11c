// A helper of the drive-view tests: driver commands as the user who runs
// it, so that a root-run test has units that belong to other users and
// other users' commands beside them. Run as a program of its own (never in
// a forked copy of the test, whose other threads may hold locks the driver
// interface takes).
//
//   QvtDriverAsCaller mount UNIT BLOB_FILE   mounts the mount-info blob kept in a file
//   QvtDriverAsCaller unmount UNIT FORCE     unmounts the unit (forced with FORCE 1),
//                                            asking again while the driver is busy
//   QvtDriverAsCaller watch STOP_FILE        asks the driver's version every few
//                                            milliseconds until STOP_FILE exists, and
//                                            prints the longest time it was busy (ms)
//
// Prints the error pair last; exits 0 when the command succeeded.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "QvtCoreDLL/Driver/QvtDriverAPI.h"

namespace {

using namespace std::chrono_literals;
using Qvt::CErrorState;
using Qvt::IQvtDriverAPI;
using Clock = std::chrono::steady_clock;

// Another user's command (the test's watcher) may hold the driver a moment.
CErrorState WhileBusy(const std::function<CErrorState()>& command)
{
    const auto end = Clock::now() + 30s;
    for (;;) {
        const CErrorState error = command();
        if (error.ErrorCode() != Qvt::eQvtError_DriverBusy || Clock::now() > end)
            return error;
        std::this_thread::sleep_for(5ms);
    }
}

// Asks the driver for its version every 10 ms until `stopFile` is there and
// it has answered once (a watch that began within a busy spell asks on
// after it), at most 30 s past the stop; prints the longest spell of busy
// answers in milliseconds.
CErrorState Watch(IQvtDriverAPI& api, const char* stopFile)
{
    Clock::duration longest{};
    Clock::time_point busySince{};
    Clock::time_point stopped{};
    bool busy = false;
    bool answered = false;
    for (;;) {
        if (stopped == Clock::time_point{} && ::access(stopFile, F_OK) == 0)
            stopped = Clock::now();
        if (stopped != Clock::time_point{} && (answered || Clock::now() - stopped > 30s))
            break;
        uint32_t version = 0;
        const CErrorState error = api.GetVersion(&version);
        const auto now = Clock::now();
        if (error.ErrorCode() == Qvt::eQvtError_DriverBusy) {
            if (!busy)
                busySince = now;
            busy = true;
            longest = std::max(longest, now - busySince);
        } else if (error.IsntError()) {
            busy = false;
            answered = true;
        } else {
            return error;
        }
        std::this_thread::sleep_for(10ms);
    }
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(longest).count();
    std::printf("%lld\n", static_cast<long long>(milliseconds));
    return answered ? CErrorState() : CErrorState(Qvt::eQvtError_DriverBusy);
}

CErrorState Run(IQvtDriverAPI& api, int argc, char** argv)
{
    const std::string verb = argv[1];
    const auto number = [&](int index) { return std::strtoul(argv[index], nullptr, 0); };
    if (verb == "mount" && argc == 4) {
        std::ifstream in(argv[3], std::ios::binary);
        const std::vector<uint8_t> blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return api.Mount(static_cast<Qvt::QvtUnitAddress>(number(2)), nullptr, 0, blob.data(),
                         static_cast<uint32_t>(blob.size()));
    }
    if (verb == "unmount" && argc == 4) {
        return WhileBusy([&] {
            return api.Unmount(static_cast<Qvt::QvtUnitAddress>(number(2)), static_cast<uint8_t>(number(3)));
        });
    }
    if (verb == "watch" && argc == 3)
        return Watch(api, argv[2]);
    return CErrorState(Qvt::eQvtError_InvalidArgument);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: QvtDriverAsCaller mount UNIT BLOB_FILE | unmount UNIT FORCE | watch STOP_FILE\n");
        return 2;
    }
    CErrorState error;
    IQvtDriverAPI* api = nullptr;
    Qvt::Win32::HANDLE mutex = nullptr;
    Qvt::CreateDriverInterface(&error, &api, &mutex);
    if (error.IsntError()) {
        error = Run(*api, argc, argv);
        Qvt::DestroyDriverInterface(api, mutex);
    }
    std::printf("%d %u\n", static_cast<int>(error.ErrorCode()), static_cast<unsigned>(error.SystemError()));
    return error.IsError() ? 1 : 0;
}
