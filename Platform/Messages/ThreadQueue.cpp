/*
 * Each thread gets at most one CThreadQueue, held in a thread_local slot stamped with the process
 * generation, so a child after fork sets the parent's queue aside instead of pumping it. Any
 * thread may call Enqueue, which appends to the send or post deque under mLock and bumps the
 * eventfd. Only the owning thread drains them in Pump: sends first, then only the posts present
 * when the pass began. Endpoints are made per folder on demand, handed to the hub and counted by
 * their windows. DestroyWindow takes a window out of the table and store, answers its waiting
 * sends and closes its endpoint with its last window.
 */
#include "Platform/Messages/ThreadQueue.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Messages/MessageHub.h"
#include "Platform/Messages/MessageProcess.h"
#include "Platform/Messages/MessageSocket.h"
#include "Platform/Messages/MessageStore.h"

namespace Qvt::Messages {
namespace {

// The calling thread's queue. When the thread ends, its windows are
// destroyed, so their entries and its endpoints go with it.
struct CThreadQueueSlot {
    std::shared_ptr<CThreadQueue> queue;
    uint32_t generation = 0;

    // Runs at thread exit: a queue made in this process generation destroys its windows, which
    // also closes their endpoints; one stamped with an older generation goes to Abandon untouched.
    ~CThreadQueueSlot()
    {
        if (queue && generation == ProcessGeneration())
            queue->DestroyAllWindows();
        else if (queue)
            Abandon(std::move(queue));
    }

    std::shared_ptr<CThreadQueue> Get()
    {
        if (queue && generation != ProcessGeneration())
            Abandon(std::move(queue)); // the parent's, in a child after fork
        // After Abandon the slot is empty, so Current answers null and CurrentOrNew makes a fresh
        // queue for this process.
        return queue;
    }
};

thread_local CThreadQueueSlot tQueue;

uint64_t RandomEndpointId()
{
    uint64_t id = 0;
    // The loop only ends on a full read that gives a non-zero id: a short or failed getrandom
    // resets id to 0 and tries again.
    while (id == 0) {
        if (::getrandom(&id, sizeof id, 0) != sizeof id)
            id = 0;
    }
    return id;
}

} // namespace

std::shared_ptr<CThreadQueue> CThreadQueue::Current()
{
    return tQueue.Get();
}

std::shared_ptr<CThreadQueue> CThreadQueue::CurrentOrNew()
{
    if (std::shared_ptr<CThreadQueue> queue = tQueue.Get())
        return queue;
    // Non-blocking, so ClearWake's read returns at once when the counter is already zero instead
    // of blocking the pump.
    Posix::CUniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wake.Valid()) {
        Win32::SetLastError(Win32::Win32ErrorFromErrno(errno));
        return nullptr;
    }
    tQueue.queue = std::make_shared<CThreadQueue>(std::move(wake));
    // The stamp that Get and the destructor compare against ProcessGeneration to tell a fork
    // child.
    tQueue.generation = ProcessGeneration();
    return tQueue.queue;
}

CThreadQueue::CThreadQueue(Posix::CUniqueFd wake) : mWake(std::move(wake)) {}

CThreadQueue::~CThreadQueue() = default;

Win32::DWORD CThreadQueue::Enqueue(CQueuedMessage&& item)
{
    {
        std::lock_guard lock(mLock);
        std::deque<CQueuedMessage>& queue = item.kind == FrameKind::Send ? mSends : mPosts;
        // Each deque has its own limit: with 10000 posts queued a further post fails, but a send
        // still fits.
        if (queue.size() >= kMaxQueuedMessages)
            return Win32::ERROR_NOT_ENOUGH_QUOTA;
        queue.push_back(std::move(item));
    }
    // Outside the lock, so the owner can wake and take mLock at once.
    Wake();
    return Win32::ERROR_SUCCESS;
}

void CThreadQueue::Wake()
{
    const uint64_t one = 1;
    // Each write adds 1 to the eventfd counter; the result is ignored because a counter that
    // cannot grow is already non-zero and so still readable.
    [[maybe_unused]] const ssize_t ignored = ::write(mWake.Get(), &one, sizeof one);
}

void CThreadQueue::ClearWake()
{
    uint64_t count;
    // One read resets the counter to zero however many Wakes came before, since the eventfd is not
    // in semaphore mode.
    [[maybe_unused]] const ssize_t ignored = ::read(mWake.Get(), &count, sizeof count);
}

bool CThreadQueue::HasPosts()
{
    std::lock_guard lock(mLock);
    return !mPosts.empty();
}

void CThreadQueue::Dispatch(CQueuedMessage& item)
{
    Win32::DWORD status = Win32::ERROR_SUCCESS;
    LRESULT result = 0;
    // The window went between queueing and dispatch: a send is answered
    // ERROR_INVALID_WINDOW_HANDLE, a post is dropped, since only sends carry replyTo.
    if (item.window->destroyed) {
        status = Win32::ERROR_INVALID_WINDOW_HANDLE;
    } else if (item.kind == FrameKind::Foreground) {
        if (item.window->onForeground)
            item.window->onForeground();
    } else {
        // item owns record, so the pointer is valid only for the length of Call.
        const LPARAM lParam = item.record.empty() ? item.lParam : reinterpret_cast<LPARAM>(item.record.data());
        result = item.window->Call(item.message, item.wParam, lParam, item.senderPid);
    }
    if (item.replyTo)
        item.replyTo->Reply(status, result);
}

Win32::DWORD CThreadQueue::DispatchSends()
{
    Win32::DWORD handled = 0;
    for (;;) {
        CQueuedMessage item;
        {
            std::lock_guard lock(mLock);
            if (mSends.empty())
                return handled;
            item = std::move(mSends.front());
            mSends.pop_front();
        }
        Dispatch(item);
        ++handled;
    }
}

Win32::DWORD CThreadQueue::Pump(Win32::DWORD milliseconds)
{
    const CDeadline deadline = CDeadline::After(milliseconds);
    for (;;) {
        // Cleared before draining: anything enqueued after this point writes the eventfd again, so
        // the poll below cannot sleep through it.
        ClearWake();
        Win32::DWORD handled = DispatchSends();
        // Only the posts that are here now: one that a procedure posts while
        // this pump runs waits for the next, as on the platform.
        size_t waiting;
        {
            std::lock_guard lock(mLock);
            waiting = mPosts.size();
        }
        // With 3 posts waiting and a procedure posting a fourth, this runs 3 times; the fourth
        // stays, and its Wake leaves the eventfd readable for the next pump.
        for (; waiting > 0; --waiting) {
            CQueuedMessage item;
            {
                std::lock_guard lock(mLock);
                // A nested pump inside a procedure, or DestroyWindow, may have taken posts counted
                // above.
                if (mPosts.empty())
                    break;
                item = std::move(mPosts.front());
                mPosts.pop_front();
            }
            Dispatch(item);
            // Sends are handled between posts, so a sender waits behind at most one post's
            // procedure.
            handled += 1 + DispatchSends();
        }
        // Returns as soon as anything was handled; otherwise waits for the eventfd up to the time
        // left and tries again.
        if (handled > 0 || deadline.Passed())
            return handled;
        pollfd wake{mWake.Get(), POLLIN, 0};
        // EINTR is retried; a timeout makes poll return 0, and the next pass returns once the
        // deadline has passed.
        while (::poll(&wake, 1, deadline.RemainingMs()) < 0 && errno == EINTR) {
        }
    }
}

std::shared_ptr<CEndpoint> CThreadQueue::EndpointFor(const std::string& folder)
{
    // At most one endpoint per folder: a second window under the same root reuses it.
    for (const std::shared_ptr<CEndpoint>& endpoint : mEndpoints) {
        if (endpoint->folder == folder)
            return endpoint;
    }
    auto endpoint = std::make_shared<CEndpoint>();
    endpoint->folder = folder;
    endpoint->queue = weak_from_this();
    // A fresh random id is tried while the path is taken (EADDRINUSE); any other failure ends the
    // loop.
    do {
        endpoint->id = RandomEndpointId();
        endpoint->path = EndpointPath(folder, endpoint->id);
        endpoint->listener = ListenAt(endpoint->path);
    } while (!endpoint->listener.Valid() && errno == EADDRINUSE);
    if (!endpoint->listener.Valid()) {
        Win32::SetLastError(Win32::Win32ErrorFromErrno(errno));
        return nullptr;
    }
    if (!ProcessHub().Add(endpoint)) {
        ::unlink(endpoint->path.c_str());
        return nullptr;
    }
    mEndpoints.push_back(endpoint);
    return endpoint;
}

void CThreadQueue::AddWindow(const std::shared_ptr<CWindow>& window, const std::shared_ptr<CEndpoint>& endpoint)
{
    // The count that DestroyWindow decrements; the endpoint closes when it reaches zero.
    ++endpoint->windows;
    mWindows.push_back(window);
    ProcessWindowTable().Add(window);
}

void CThreadQueue::DestroyWindow(const std::shared_ptr<CWindow>& window)
{
    // exchange makes destruction happen once; it also makes Dispatch refuse items already popped
    // for this window.
    if (window->destroyed.exchange(true))
        return;
    ProcessWindowTable().Remove(*window);
    RemoveWindowEntry(window->folder, window->handle);
    mWindows.erase(std::remove(mWindows.begin(), mWindows.end(), window), mWindows.end());

    // What waits for the window: its senders hear at once that it is gone.
    std::vector<CQueuedMessage> dropped;
    {
        std::lock_guard lock(mLock);
        for (std::deque<CQueuedMessage>* queue : {&mSends, &mPosts}) {
            // stable_partition keeps the surviving messages in their original order.
            const auto kept = std::stable_partition(queue->begin(), queue->end(),
                                                    [&](const CQueuedMessage& item) { return item.window != window; });
            std::move(kept, queue->end(), std::back_inserter(dropped));
            queue->erase(kept, queue->end());
        }
    }
    // Replies go out after the lock is released.
    for (const CQueuedMessage& item : dropped) {
        if (item.replyTo)
            item.replyTo->Reply(Win32::ERROR_INVALID_WINDOW_HANDLE, 0);
    }

    const auto endpoint = std::find_if(mEndpoints.begin(), mEndpoints.end(),
                                       [&](const auto& candidate) { return candidate->folder == window->folder; });
    // Two windows under one root: the first destruction takes the count from 2 to 1 and keeps the
    // endpoint, the second closes it.
    if (endpoint != mEndpoints.end() && --(*endpoint)->windows == 0)
        CloseEndpoint(*endpoint);
}

void CThreadQueue::DestroyAllWindows()
{
    // A copy, because DestroyWindow erases from mWindows while this loop runs.
    const std::vector<std::shared_ptr<CWindow>> windows = mWindows;
    for (const std::shared_ptr<CWindow>& window : windows)
        DestroyWindow(window);
}

void CThreadQueue::CloseUnusedEndpoint(const std::shared_ptr<CEndpoint>& endpoint)
{
    if (endpoint->windows == 0)
        CloseEndpoint(endpoint);
}

void CThreadQueue::CloseEndpoint(std::shared_ptr<CEndpoint> endpoint)
{
    // Set before the file and the hub entry go, through an atomic the hub thread can read.
    endpoint->closed = true;
    ::unlink(endpoint->path.c_str());
    ProcessHub().Remove(endpoint);
    mEndpoints.erase(std::remove(mEndpoints.begin(), mEndpoints.end(), endpoint), mEndpoints.end());
}

} // namespace Qvt::Messages
