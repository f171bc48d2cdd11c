/*
 * Runs a thread that connects to the system bus, looks up who owns logind's name, follows
 * PrepareForSleep and PrepareForShutdown, and holds a delay inhibitor. OnSignal only queues each
 * signal while sd_bus_process runs. Serve then drains the queue, and Handle checks the sender
 * before sending the notices and closing or retaking the lock. The thread waits in poll on the bus
 * descriptor and an eventfd, and the destructor writes to that eventfd to end it before closing
 * the lock.
 */
#include "Platform/Messages/Logind/LogindBridge.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Messages/Notices.h"

namespace Qvt::Messages {
namespace {

constexpr char kLogind[] = "org.freedesktop.login1";
constexpr char kPath[] = "/org/freedesktop/login1";
constexpr char kManager[] = "org.freedesktop.login1.Manager";

void Say(const char* what, const char* why)
{
    std::fprintf(stderr, "logind bridge: %s (%s)\n", what, why);
}

// Prefers the bus's own error text; otherwise result is a negative errno, so negating it gives
// strerror's argument.
const char* Reason(const sd_bus_error& error, int result)
{
    return error.message != nullptr ? error.message : std::strerror(-result);
}

// One signal as it came, checked once the bus has been processed.
struct SSignal {
    bool sleep = false; // PrepareForSleep, else PrepareForShutdown
    bool start = false; // its argument
    std::string sender;
};

} // namespace

class CLogindBridge::CImp {
public:
    explicit CImp(std::function<void()> afterShutdownNotice) : mAfterShutdownNotice(std::move(afterShutdownNotice))
    {
        // If the eventfd cannot be made, no thread starts and the bridge stays idle without saying
        // so.
        mStop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (mStop >= 0)
            mThread = std::thread([this] { Run(); });
    }

    ~CImp()
    {
        if (mThread.joinable()) {
            const uint64_t one = 1;
            // The count written does not matter: any nonzero counter makes the stop descriptor
            // readable, which ends Serve's poll.
            [[maybe_unused]] const ssize_t written = ::write(mStop, &one, sizeof one);
            mThread.join();
        }
        // This runs after the join, so it cannot race the thread's own TakeLock or ReleaseLock.
        ReleaseLock();
        if (mStop >= 0)
            ::close(mStop);
    }

private:
    void Run();
    bool Serve();
    void Handle(const SSignal& signal);
    bool FromLogind(const std::string& sender);
    std::string NameOwner();
    void TakeLock();
    void ReleaseLock();
    static int OnSignal(sd_bus_message* message, void* self, sd_bus_error*);

    std::function<void()> mAfterShutdownNotice;
    int mStop = -1;
    int mLock = -1;
    sd_bus* mBus = nullptr;
    std::string mOwner; // logind's unique name on the bus
    std::vector<SSignal> mSignals;
    std::thread mThread;
};

void CLogindBridge::CImp::Run()
{
    int result = ::sd_bus_open_system(&mBus);
    if (result < 0) {
        Say("no system bus: the windows get no sleep or shutdown notices", std::strerror(-result));
        return;
    }
    mOwner = NameOwner();
    if (mOwner.empty()) {
        Say("logind is not on the system bus: the windows get no sleep or shutdown notices", kLogind);
    } else {
        // The sender is checked here, against the name's owner: a match on
        // a well-known name is the bus's business, not a promise.
        for (const char* member : {"PrepareForSleep", "PrepareForShutdown"}) {
            // The second match is added only if the first succeeded, so one failure keeps result
            // negative for the check below.
            if (result >= 0)
                result = ::sd_bus_match_signal(mBus, nullptr, nullptr, kPath, kManager, member, &OnSignal, this);
        }
        if (result < 0) {
            Say("cannot follow logind's signals", std::strerror(-result));
        } else {
            // A refused lock is only reported, and Serve runs either way, so the notices still go
            // out.
            TakeLock();
            if (!Serve())
                Say("the system bus went away: the windows get no more sleep or shutdown notices", "disconnected");
        }
    }
    ::sd_bus_flush_close_unref(mBus);
    mBus = nullptr;
}

// Processes the bus until the bridge is ended (true) or the bus is lost.
bool CLogindBridge::CImp::Serve()
{
    for (;;) {
        int result;
        // sd_bus_process returns a positive value while it did work; the loop ends at 0 (idle) or
        // on an error, which means the bus is lost.
        while ((result = ::sd_bus_process(mBus, nullptr)) > 0) {
        }
        if (result < 0)
            return false;
        std::vector<SSignal> signals;
        // Swapping leaves mSignals empty for the signals the next processing pass queues.
        signals.swap(mSignals);
        for (const SSignal& signal : signals)
            Handle(signal);

        uint64_t until = UINT64_MAX;
        int timeout = -1;
        if (::sd_bus_get_timeout(mBus, &until) >= 0 && until != UINT64_MAX) {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            const uint64_t nowUs = static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
            // The deadline is in microseconds and poll takes milliseconds, rounded up: until = now
            // + 1500 gives (1500 + 999) / 1000 = 2 ms, and a deadline already past gives 0.
            timeout = until <= nowUs ? 0 : static_cast<int>((until - nowUs + 999) / 1000);
        }
        pollfd ready[2] = {{::sd_bus_get_fd(mBus), static_cast<short>(::sd_bus_get_events(mBus)), 0},
                           {mStop, POLLIN, 0}};
        // A timeout, a poll error or bus traffic all loop back to processing; only a readable stop
        // descriptor ends the loop.
        if (::poll(ready, 2, timeout) > 0 && ready[1].revents != 0)
            return true;
    }
}

int CLogindBridge::CImp::OnSignal(sd_bus_message* message, void* self, sd_bus_error*)
{
    int start = 0;
    const char* sender = ::sd_bus_message_get_sender(message);
    // Signals with no sender or with anything but one boolean argument are dropped; returning 0
    // leaves the message to any other handler.
    if (sender == nullptr || ::sd_bus_message_has_signature(message, "b") <= 0 ||
        ::sd_bus_message_read(message, "b", &start) < 0)
        return 0;
    const bool sleep = ::sd_bus_message_is_signal(message, kManager, "PrepareForSleep") > 0;
    static_cast<CImp*>(self)->mSignals.push_back({sleep, start != 0, sender});
    return 0;
}

void CLogindBridge::CImp::Handle(const SSignal& signal)
{
    if (!FromLogind(signal.sender))
        return;
    // Suspend notice then close the lock; resume notice then retake it; shutdown notice, the hook,
    // then close; a shutdown set to false only retakes the lock.
    if (signal.sleep && signal.start) {
        SendSuspendNotice();
        ReleaseLock();
    } else if (signal.sleep) {
        SendResumeNotice();
        TakeLock();
    } else if (signal.start) {
        SendShutdownNotice();
        if (mAfterShutdownNotice)
            mAfterShutdownNotice();
        ReleaseLock();
    } else {
        // The shutdown was called off.
        TakeLock();
    }
}

// Whether the sender is logind's connection; a sender other than the one
// known is looked up again, since logind may have been restarted.
bool CLogindBridge::CImp::FromLogind(const std::string& sender)
{
    // A match with the known owner costs no bus call. A failed lookup leaves mOwner empty, so
    // every signal is rejected until a later lookup succeeds.
    if (sender != mOwner)
        mOwner = NameOwner();
    return !mOwner.empty() && sender == mOwner;
}

std::string CLogindBridge::CImp::NameOwner()
{
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const char* owner = nullptr;
    std::string name;
    // GetNameOwner fails while nobody owns the name, which leaves the result empty.
    if (::sd_bus_call_method(mBus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "GetNameOwner", &error, &reply, "s", kLogind) >= 0 &&
        ::sd_bus_message_read(reply, "s", &owner) >= 0 && owner != nullptr)
        name = owner;
    ::sd_bus_message_unref(reply);
    ::sd_bus_error_free(&error);
    return name;
}

void CLogindBridge::CImp::TakeLock()
{
    // A held lock is kept, so a second resume does not take a second inhibitor.
    if (mLock >= 0)
        return;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int fd = -1;
    int result = ::sd_bus_call_method(mBus, kLogind, kPath, kManager, "Inhibit", &error, &reply, "ssss",
                                      "sleep:shutdown", "Qvtarken",
                                      "The virtual disks are flushed and released first", "delay");
    if (result >= 0)
        result = ::sd_bus_message_read(reply, "h", &fd);
    if (result >= 0) {
        // The descriptor belongs to the reply.
        mLock = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (mLock < 0)
            result = -errno;
    }
    // mLock stays -1, so the next resume or called-off shutdown asks again.
    if (result < 0)
        Say("logind refused the delay lock: notices go out without it", Reason(error, result));
    ::sd_bus_message_unref(reply);
    ::sd_bus_error_free(&error);
}

void CLogindBridge::CImp::ReleaseLock()
{
    // Closing the only copy ends the delay, and logind may then go on with sleep or shutdown.
    if (mLock >= 0) {
        ::close(mLock);
        mLock = -1;
    }
}

// Constructing CImp starts the thread, so the bridge is running as soon as this returns.
CLogindBridge::CLogindBridge(std::function<void()> afterShutdownNotice)
    : mImp(std::make_unique<CImp>(std::move(afterShutdownNotice)))
{
}

CLogindBridge::~CLogindBridge() = default;

} // namespace Qvt::Messages
