/*
 * Turns SIGTERM, SIGINT and SIGHUP into a callback run from the Qt event loop. The handler only
 * writes a byte to a pipe, and a QSocketNotifier on the pipe's read end makes the loop drain it
 * and call back. The handler reaches the object only through gWakeFd, so one object may live at a
 * time.
 */
#include "Platform/Ui/EndSignals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "Base/QvtAssert.h"

namespace Qvt::Ui {
namespace {

constexpr std::array<int, 3> kEndSignals = {SIGTERM, SIGINT, SIGHUP};

// The pipe's writing end, for the handler; -1 while no object lives.
volatile sig_atomic_t gWakeFd = -1;

void OnEndSignal(int)
{
    // write may change errno, which the interrupted code could be reading, so errno is put back
    // before returning.
    const int saved = errno;
    const char byte = 1;
    if (gWakeFd >= 0)
        [[maybe_unused]] const ssize_t written = ::write(gWakeFd, &byte, 1);
    errno = saved;
}

} // namespace

class CEndSignals::CImp {
public:
    explicit CImp(std::function<void()> onEnd) : mOnEnd(std::move(onEnd))
    {
        QVT_ASSERT(gWakeFd < 0 && "one at a time");
        // Non-blocking, so a handler writing to a full pipe fails instead of hanging, and the
        // drain loop stops once the pipe is empty.
        const int made = ::pipe2(mPipe.data(), O_CLOEXEC | O_NONBLOCK);
        QVT_ASSERT(made == 0 && "pipe");
        gWakeFd = mPipe[1];
        mNotifier = std::make_unique<QSocketNotifier>(mPipe[0], QSocketNotifier::Read);
        QObject::connect(mNotifier.get(), &QSocketNotifier::activated, [this] { Drain(); });
        struct sigaction action {};
        action.sa_handler = &OnEndSignal;
        sigemptyset(&action.sa_mask);
        // SA_RESTART lets system calls that the signal interrupts resume instead of failing with
        // EINTR.
        action.sa_flags = SA_RESTART;
        for (size_t i = 0; i < kEndSignals.size(); ++i)
            ::sigaction(kEndSignals[i], &action, &mPrevious[i]);
    }

    // The earlier handlers go back first and gWakeFd is cleared before the pipe closes, so a late
    // signal never writes to a closed or reused descriptor.
    ~CImp()
    {
        for (size_t i = 0; i < kEndSignals.size(); ++i)
            ::sigaction(kEndSignals[i], &mPrevious[i], nullptr);
        gWakeFd = -1;
        mNotifier.reset();
        ::close(mPipe[0]);
        ::close(mPipe[1]);
    }

private:
    void Drain()
    {
        char bytes[16];
        bool asked = false;
        // Reads until the empty pipe fails, so several signals that arrive before the loop wakes
        // give one call of the callback.
        while (::read(mPipe[0], bytes, sizeof bytes) > 0)
            asked = true;
        if (asked)
            mOnEnd();
    }

    std::function<void()> mOnEnd;
    std::array<int, 2> mPipe{-1, -1};
    std::unique_ptr<QSocketNotifier> mNotifier;
    std::array<struct sigaction, kEndSignals.size()> mPrevious{};
};

CEndSignals::CEndSignals(std::function<void()> onEnd) : mImp(std::make_unique<CImp>(std::move(onEnd))) {}

CEndSignals::~CEndSignals() = default;

} // namespace Qvt::Ui
