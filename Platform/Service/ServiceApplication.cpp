/*
 * Runs a program as a service or registers it. The INSTALL and UNINSTALL switches write or remove
 * its unit; otherwise it serves. Serving opens the system log, installs SIGTERM and SIGINT
 * handlers that write into a pipe, and starts a TServiceThread, which runs the service's start
 * handler and then either its execute handler or a loop over posted control requests. Meanwhile
 * the calling thread polls three descriptors: the message wake descriptor (windows are pumped),
 * the signal pipe (becomes a Stop request) and an eventfd the service thread writes when it ends
 * (ends the loop). PostControl forwards requests to the running thread under the same mutex that
 * publishes it.
 */
#include "Platform/Service/ServiceApplication.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "Platform/Log/SystemLog.h"
#include "Platform/Messages/MessageWindow.h"
#include "Platform/Service/UnitFile.h"
#include "Platform/StateRoot/StateRoot.h"

namespace Qvt::Service {
namespace {

// Where the stop signals go: the write end of the running application's
// pipe (one application runs at a time).
std::atomic<int> gSignalPipe{-1};

// Runs in signal context, so it only calls write, which may be used there, and restores errno so
// the interrupted code does not see it changed. With no pipe set (-1) the signal is dropped. If
// the nonblocking pipe is full the write fails, but the byte already in it still wakes the poll.
void OnStopSignal(int)
{
    const int saved = errno;
    if (const int fd = gSignalPipe.load(); fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

// The stop signals' handlers while a service runs, and the ones before.
class CStopSignals {
public:
    // The pipe is stored before the handlers go in, so a signal arriving right after installation
    // already finds it. SA_RESTART lets interrupted restartable calls resume instead of failing
    // with EINTR. The previous actions are kept for the destructor.
    explicit CStopSignals(int pipe)
    {
        gSignalPipe = pipe;
        struct sigaction action{};
        action.sa_handler = &OnStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, &mTerm);
        ::sigaction(SIGINT, &action, &mInt);
    }
    // The previous handlers come back before the pipe is cleared, and the caller closes the pipe
    // only after this destructor has run.
    ~CStopSignals()
    {
        ::sigaction(SIGTERM, &mTerm, nullptr);
        ::sigaction(SIGINT, &mInt, nullptr);
        gSignalPipe = -1;
    }
    CStopSignals(const CStopSignals&) = delete;
    CStopSignals& operator=(const CStopSignals&) = delete;

private:
    struct sigaction mTerm{};
    struct sigaction mInt{};
};

// A command-line switch as the framework reads them: any case, with "/" or
// "-" in front or without.
bool HasSwitch(const std::vector<std::string>& arguments, const char* name)
{
    for (const std::string& argument : arguments) {
        const char* word = argument.c_str();
        if (*word == '/' || *word == '-')
            ++word;
        if (::strcasecmp(word, name) == 0)
            return true;
    }
    return false;
}

} // namespace

TServiceThread::TServiceThread(TService& service, std::function<void()> ended)
    : mService(service), mEnded(std::move(ended))
{
}

TServiceThread::~TServiceThread()
{
    // Terminate alone would leave a thread blocked in ProcessRequests asleep. The notify wakes it
    // so its wait predicate sees Terminated(), and WaitFor then joins it.
    Terminate();
    mPosted.notify_all();
    WaitFor();
}

void TServiceThread::Execute()
{
    // Starting counts as successful unless a start handler sets the flag to false. With an execute
    // handler, that handler owns the loop.
    bool started = true;
    if (mService.OnStart)
        mService.OnStart(&mService, started);
    Log::LogLine(started ? Log::ELevel::Info : Log::ELevel::Error,
                 started ? "started" : "did not start: its start handler refused");
    if (started) {
        if (mService.OnExecute)
            mService.OnExecute(&mService);
        else
            while (!Terminated())
                ProcessRequests(true);
    }
    // Called on every path, including a refused start. It is what makes ServeUntilStopped leave
    // its poll loop.
    mEnded();
}

void TServiceThread::ProcessRequests(bool waitForMessage)
{
    std::deque<EServiceControl> requests;
    {
        // The queue is swapped out under the lock and the handlers run without it, so a handler
        // may call Post without deadlocking. Without waiting, whatever is queued is taken,
        // possibly nothing.
        std::unique_lock lock(mMutex);
        if (waitForMessage)
            mPosted.wait(lock, [&] { return !mRequests.empty() || Terminated(); });
        requests.swap(mRequests);
    }
    for (const EServiceControl control : requests) {
        // A stop handler can refuse by setting the flag to false, and the thread then keeps
        // running. Any control other than Stop goes to the shutdown handler.
        if (control == EServiceControl::Stop) {
            bool stopped = true;
            if (mService.OnStop)
                mService.OnStop(&mService, stopped);
            if (stopped)
                Terminate();
        } else if (mService.OnShutdown) {
            mService.OnShutdown(&mService);
        }
    }
}

void TServiceThread::Post(EServiceControl control)
{
    {
        std::lock_guard lock(mMutex);
        mRequests.push_back(control);
    }
    mPosted.notify_all();
}

TServiceApplication::TServiceApplication() = default;
TServiceApplication::~TServiceApplication() = default;

bool TServiceApplication::Registers(const std::vector<std::string>& arguments)
{
    return HasSwitch(arguments, "INSTALL") || HasSwitch(arguments, "UNINSTALL");
}

int TServiceApplication::Run(const std::vector<std::string>& arguments)
{
    // Without a service there is nothing to run or register, and 0 is returned.
    if (mService == nullptr)
        return 0;
    if (!Registers(arguments))
        return RunService();
    const bool install = HasSwitch(arguments, "INSTALL");
    std::string path;
    std::string error;
    // For example, "-uninstall /silent" removes the unit and prints nothing. A failure prints the
    // error and returns 1.
    if (!(install ? InstallServiceUnit(*mService, path, error) : UninstallServiceUnit(*mService, path, error))) {
        std::fprintf(stderr, "%s: %s\n", mService->Name.c_str(), error.c_str());
        return 1;
    }
    if (!HasSwitch(arguments, "SILENT"))
        std::printf("%s %s: %s\n", mService->Name.c_str(), install ? "installed" : "removed", path.c_str());
    return 0;
}

int TServiceApplication::RunService()
{
    Log::OpenSystemLog(mService->Name, Win32::StateRoot());
    Log::LogLine(Log::ELevel::Info, "starting (pid %d)", static_cast<int>(::getpid()));
    // Returns 1 only when the pipe or the events could not be made; a service that ran and stopped
    // gives 0.
    const int status = ServeUntilStopped();
    Log::LogLine(status == 0 ? Log::ELevel::Info : Log::ELevel::Error, "stopped%s",
                 status == 0 ? "" : ": the service could not run");
    Log::CloseSystemLog();
    return status;
}

int TServiceApplication::ServeUntilStopped()
{
    int signalPipe[2];
    // Nonblocking, so the handler never blocks and the drain loop below stops once the pipe is
    // empty.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("the service's signal pipe");
        return 1;
    }
    const int ended = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int wake = Messages::MessageWakeFd();
    if (ended < 0 || wake < 0) {
        std::perror("the service's events");
        // ended may be -1 here, and the check skips it.
        for (const int fd : {signalPipe[0], signalPipe[1], ended})
            if (fd >= 0)
                ::close(fd);
        return 1;
    }
    {
        CStopSignals signals(signalPipe[1]);
        TServiceThread thread(*mService, [ended] {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(ended, &one, sizeof one);
        });
        {
            std::lock_guard lock(mMutex);
            mService->mThread = &thread;
            mRunning = &thread;
        }
        thread.Resume();
        // The windows of this thread are served until the service thread
        // has ended; a stop signal becomes the stop request.
        for (bool running = true; running;) {
            pollfd ready[3] = {{wake, POLLIN, 0}, {signalPipe[0], POLLIN, 0}, {ended, POLLIN, 0}};
            // A failed poll, as when a signal interrupts it, is simply retried.
            if (::poll(ready, 3, -1) < 0)
                continue;
            if (ready[0].revents != 0)
                Messages::PumpMessages(0);
            if (ready[1].revents != 0) {
                char bytes[16];
                // All queued bytes are drained, so several signals arriving together make a single
                // Stop request.
                while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
                }
                Log::LogLine(Log::ELevel::Info, "a stop signal came: the service is asked to stop");
                thread.Post(EServiceControl::Stop);
            }
            // Messages and signals seen in the same pass are handled first; the loop ends only
            // once the eventfd is readable.
            running = ready[2].revents == 0;
        }
        // The thread is joined before the pointers to it are cleared.
        thread.WaitFor();
        std::lock_guard lock(mMutex);
        mService->mThread = nullptr;
        mRunning = nullptr;
    }
    // Closed after CStopSignals has put the old handlers back.
    for (const int fd : {signalPipe[0], signalPipe[1], ended})
        ::close(fd);
    return 0;
}

bool TServiceApplication::PostControl(EServiceControl control)
{
    std::lock_guard lock(mMutex);
    // False when no service is running, and the request is dropped.
    if (mRunning == nullptr)
        return false;
    mRunning->Post(control);
    return true;
}

} // namespace Qvt::Service
