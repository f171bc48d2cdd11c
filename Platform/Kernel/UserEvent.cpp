/*
 * Wraps a duplicate of a process's eventfd in a kernel event object that can sit in that process's
 * handle table. NewUserEvent duplicates the descriptor, and CUserEvent owns the copy and closes it
 * when destroyed. The event's header type carries kSignalsDescriptor, so a signal of the event can
 * reach SignalDescriptor. SignalDescriptor turns the KEVENT pointer back into its SDescriptorEvent
 * and writes to the descriptor.
 */
#include "Platform/Kernel/UserEvent.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "Platform/Kernel/DispatcherInternal.h"
#include "Platform/Kernel/KernelObject.h"
#include "Platform/Kernel/Process.h"

namespace Nt {
namespace {

// The KEVENT first, so that a signal of the event finds its descriptor.
struct SDescriptorEvent {
    KEVENT event;
    int fd;
};
// The cast in SignalDescriptor from a KEVENT pointer to SDescriptorEvent is only valid while the
// event lies at offset zero.
static_assert(offsetof(SDescriptorEvent, event) == 0);

class CUserEvent : public CKernelObject {
public:
    explicit CUserEvent(int fd)
    {
        KeInitializeEvent(&mBody.event, SynchronizationEvent, FALSE);
        mBody.event.Header.Type |= detail::kSignalsDescriptor;
        mBody.fd = fd;
    }
    ~CUserEvent() override { ::close(mBody.fd); }

    DISPATCHER_HEADER* Dispatcher() override { return &mBody.event.Header; }
    const OBJECT_TYPE* ObjectType() const override { return *ExEventObjectType; }
    PVOID Body() override { return &mBody.event; }

private:
    SDescriptorEvent mBody;
};

} // namespace

namespace detail {

void SignalDescriptor(PKEVENT event)
{
    // An eventfd adds the written 8-byte value to its counter, so each signal raises it by one and
    // the process reads a nonzero count.
    const uint64_t one = 1;
    // A full counter already tells the process that the event is set.
    [[maybe_unused]] const ssize_t written =
        ::write(reinterpret_cast<SDescriptorEvent*>(event)->fd, &one, sizeof one);
}

} // namespace detail

} // namespace Nt

namespace Nt::Host {

namespace {

std::shared_ptr<CKernelObject> NewUserEvent(int eventFd)
{
    // The caller keeps its own eventFd. The object owns only this close-on-exec copy, so closing
    // one never closes the other.
    const int fd = ::fcntl(eventFd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    try {
        return std::make_shared<CUserEvent>(fd);
    } catch (const std::bad_alloc&) {
        ::close(fd);
        return nullptr;
    }
}

} // namespace

HANDLE InsertEventHandle(ULONG processId, int eventFd)
{
    std::shared_ptr<CKernelObject> event = NewUserEvent(eventFd);
    return event ? InsertProcessHandle(processId, std::move(event)) : nullptr;
}

bool InsertEventHandleAs(ULONG processId, HANDLE handle, int eventFd)
{
    std::shared_ptr<CKernelObject> event = NewUserEvent(eventFd);
    return event && InsertProcessHandleAs(processId, handle, std::move(event));
}

} // namespace Nt::Host
