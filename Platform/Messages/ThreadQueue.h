// What one thread of a program has for the message stand-in: its endpoint
// under each state root it has windows in, its windows, the sends waiting
// for it, its FIFO of posted messages, and the eventfd that is readable
// while any of them waits. The hub thread (MessageHub.h) fills the queues;
// the owning thread empties them when it pumps or waits for an answer.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Messages/MessageFrame.h"
#include "Platform/Posix/UniqueFd.h"
#include "Platform/Messages/WindowTable.h"

namespace Qvt::Messages {

class CIncomingConnection;

// A queue holds at most this many posted messages, and as many sends.
inline constexpr size_t kMaxQueuedMessages = 10000;

struct CQueuedMessage {
    FrameKind kind = FrameKind::Post;
    std::shared_ptr<CWindow> window;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    std::vector<uint8_t> record;               // lParam points here when not empty
    pid_t senderPid = 0;                        // the process that sent or posted it
    std::shared_ptr<CIncomingConnection> replyTo; // a send's sender
};

// The socket one thread listens on under one state root.
struct CEndpoint {
    uint64_t id = 0;
    std::string folder;
    std::string path;
    Posix::CUniqueFd listener;
    std::weak_ptr<CThreadQueue> queue;
    std::atomic<bool> closed{false};
    size_t windows = 0; // the owning thread's count
};

class CThreadQueue : public std::enable_shared_from_this<CThreadQueue> {
public:
    // The calling thread's queue, or null when it has none yet.
    static std::shared_ptr<CThreadQueue> Current();
    // The calling thread's queue, made when missing; null with the last
    // error when its eventfd cannot be made.
    static std::shared_ptr<CThreadQueue> CurrentOrNew();

    explicit CThreadQueue(Posix::CUniqueFd wake);
    ~CThreadQueue();

    int WakeFd() const { return mWake.Get(); }

    // Any thread: queues a message and wakes the owner. 0, or
    // ERROR_NOT_ENOUGH_QUOTA when that queue is full.
    Win32::DWORD Enqueue(CQueuedMessage&& item);
    void Wake();

    // The owning thread only, from here on.
    void ClearWake();
    bool HasPosts();
    // Handles every waiting send; answers how many.
    Win32::DWORD DispatchSends();
    // PumpMessages (MessageWindow.h).
    Win32::DWORD Pump(Win32::DWORD milliseconds);

    // The thread's endpoint under `folder`, made and handed to the hub when
    // missing; null with the last error.
    std::shared_ptr<CEndpoint> EndpointFor(const std::string& folder);
    void AddWindow(const std::shared_ptr<CWindow>& window, const std::shared_ptr<CEndpoint>& endpoint);
    // Destroys one of the thread's windows: its entry goes, sends waiting
    // for it are answered ERROR_INVALID_WINDOW_HANDLE, posts to it dropped,
    // and the endpoint closes with its last window.
    void DestroyWindow(const std::shared_ptr<CWindow>& window);
    void DestroyAllWindows();
    // Closes an endpoint that was made for a window that could not be.
    void CloseUnusedEndpoint(const std::shared_ptr<CEndpoint>& endpoint);

private:
    void Dispatch(CQueuedMessage& item);
    void CloseEndpoint(std::shared_ptr<CEndpoint> endpoint);

    Posix::CUniqueFd mWake;
    std::mutex mLock;
    std::deque<CQueuedMessage> mSends; // under mLock
    std::deque<CQueuedMessage> mPosts; // under mLock
    // The owning thread's own.
    std::vector<std::shared_ptr<CEndpoint>> mEndpoints;
    std::vector<std::shared_ptr<CWindow>> mWindows;
};

} // namespace Qvt::Messages
