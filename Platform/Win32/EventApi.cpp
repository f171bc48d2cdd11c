/*
 * Implements unnamed Win32 events on Linux eventfd descriptors, plus a poll-based wait that ends
 * at the first signalled event. Each event object owns one nonblocking eventfd, and a nonzero
 * counter means signalled. SetEvent adds one to the counter and ResetEvent reads it back to zero.
 * A wait polls the descriptors for readability, then lets each ready event's Take decide whether
 * the wait is won; auto-reset events drain their counter there. Handles resolve to shared objects
 * through the handle table. CreateEventA, SetEvent, ResetEvent and WaitForMultipleObjects first
 * consume any failure injected through the test seam.
 */
#include "Platform/Win32/EventApi.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <memory>
#include <vector>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Win32/FailureSeam.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/SyncApi.h"

namespace Qvt::Win32 {
namespace {

// Signalled while the eventfd's counter is not 0.
class CEventObject final : public CKernelObject {
public:
    // Takes ownership of a descriptor that CreateEventA made nonblocking; the destructor closes it
    // when the last shared reference goes.
    CEventObject(int fd, bool manualReset) : mFd(fd), mManualReset(manualReset) {}
    ~CEventObject() override { ::close(mFd); }

    int Descriptor() const { return mFd; }

    DWORD Wait(DWORD milliseconds) override;

    // Adds one to the counter, which makes the descriptor poll readable. Setting an already
    // signalled event only raises the count, and one Reset or Take still empties it.
    BOOL Set()
    {
        const uint64_t one = 1;
        // A full counter (EAGAIN) is signalled already.
        if (::write(mFd, &one, sizeof one) < 0 && errno != EAGAIN)
            return FailWithErrno(errno);
        return TRUE;
    }

    // A read of a nonsemaphore eventfd hands back the whole counter and zeroes it. On a counter
    // that is already 0 the nonblocking read fails with EAGAIN, which counts as reset.
    BOOL Reset()
    {
        uint64_t count;
        if (::read(mFd, &count, sizeof count) < 0 && errno != EAGAIN)
            return FailWithErrno(errno);
        return TRUE;
    }

    // Called when the descriptor polled readable: true when the wait is
    // satisfied. An auto-reset event that another waiter reset first is not.
    bool Take()
    {
        if (mManualReset)
            return true;
        uint64_t count;
        // The read zeroes the counter. So when one SetEvent wakes several waiters, only one of
        // them reads 8 bytes; the others get EAGAIN and answer false.
        return ::read(mFd, &count, sizeof count) == sizeof count;
    }

private:
    const int mFd;
    const bool mManualReset;
};

using Clock = std::chrono::steady_clock;

// Waits for the first of the events; the shared wait of both wait calls.
DWORD WaitForEvents(CEventObject* const* events, size_t count, DWORD milliseconds)
{
    // Both callers keep count within 1..MAXIMUM_WAIT_OBJECTS, so this stack array is large enough.
    pollfd fds[MAXIMUM_WAIT_OBJECTS];
    for (size_t i = 0; i < count; ++i)
        fds[i] = {events[i]->Descriptor(), POLLIN, 0};
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        int timeout = -1;
        if (milliseconds != INFINITE) {
            // Rounding the remainder up keeps poll from waking a fraction early. With 1500 ms
            // asked and 400.2 ms gone, the 1099.8 ms left become 1100. Once the deadline has
            // passed, the timeout is 0 and poll only checks.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            timeout = left <= 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left);
        }
        const int ready = ::poll(fds, count, timeout);
        if (ready < 0) {
            // A signal interrupts poll; the loop polls again with the time recomputed from the
            // fixed deadline.
            if (errno == EINTR)
                continue;
            SetLastError(Win32ErrorFromErrno(errno));
            return WAIT_FAILED;
        }
        // Scanning from index 0 makes the lowest ready index win. Take runs only up to the winner,
        // so later auto-reset events keep their signal.
        for (size_t i = 0; i < count && ready > 0; ++i) {
            if ((fds[i].revents & POLLIN) != 0 && events[i]->Take())
                return WAIT_OBJECT_0 + static_cast<DWORD>(i);
        }
        // When another waiter took every ready event, the loop waits again for the time that is
        // left. Only a zero-timeout poll that finds nothing ends in WAIT_TIMEOUT.
        if (ready == 0 && timeout == 0)
            return WAIT_TIMEOUT;
    }
}

DWORD CEventObject::Wait(DWORD milliseconds)
{
    // Passes itself as a one-element array, so a single wait shares the loop and the auto-reset
    // handling.
    CEventObject* self = this;
    return WaitForEvents(&self, 1, milliseconds);
}

std::shared_ptr<CEventObject> ReferenceEvent(HANDLE handle)
{
    return ReferenceHandleAs<CEventObject>(handle);
}

} // namespace

HANDLE CreateEventA(SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState, LPCSTR name)
{
    if (const DWORD injected = TakeInjectedFailure(EWin32Call::CreateEventA)) {
        SetLastError(injected);
        return nullptr;
    }
    if (name != nullptr && *name != '\0') {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    // The initial state becomes the counter's starting value. EFD_NONBLOCK is what lets Reset and
    // Take see an empty counter as EAGAIN instead of blocking.
    const int fd = ::eventfd(initialState ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        SetLastError(Win32ErrorFromErrno(errno));
        return nullptr;
    }
    std::shared_ptr<CEventObject> event = NewObject<CEventObject>(fd, manualReset != FALSE);
    // Until the object exists nothing owns the descriptor, so it is closed here.
    if (!event) {
        ::close(fd);
        return nullptr;
    }
    HANDLE handle = InsertHandle(std::move(event));
    if (handle != nullptr)
        SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL SetEvent(HANDLE event)
{
    if (const DWORD injected = TakeInjectedFailure(EWin32Call::SetEvent))
        return FailWith(injected);
    std::shared_ptr<CEventObject> object = ReferenceEvent(event);
    return object ? object->Set() : FALSE;
}

BOOL ResetEvent(HANDLE event)
{
    if (const DWORD injected = TakeInjectedFailure(EWin32Call::ResetEvent))
        return FailWith(injected);
    std::shared_ptr<CEventObject> object = ReferenceEvent(event);
    return object ? object->Reset() : FALSE;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
    if (const DWORD injected = TakeInjectedFailure(EWin32Call::WaitForMultipleObjects)) {
        SetLastError(injected);
        return WAIT_FAILED;
    }
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    if (waitAll) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return WAIT_FAILED;
    }
    // Held for the length of the wait, so that a close meanwhile cannot pull
    // an event out from under it.
    std::shared_ptr<CEventObject> held[MAXIMUM_WAIT_OBJECTS];
    CEventObject* events[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < count; ++i) {
        std::shared_ptr<CKernelObject> object = ReferenceHandle(handles[i]);
        if (!object)
            return WAIT_FAILED;
        // Only events can be waited on here: another kind of object resolves but fails this cast.
        held[i] = std::dynamic_pointer_cast<CEventObject>(object);
        if (!held[i]) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return WAIT_FAILED;
        }
        events[i] = held[i].get();
    }
    return WaitForEvents(events, count, milliseconds);
}

int EventDescriptor(HANDLE event)
{
    std::shared_ptr<CEventObject> object = ReferenceEvent(event);
    // Answers -1 also for a handle that is open but is not an event.
    return object ? object->Descriptor() : -1;
}

} // namespace Qvt::Win32
