/*
 * Runs the process's receiving side on one detached thread. Add and Remove change the endpoint
 * list under mLock and wake the thread through an eventfd; Run polls the eventfd, every listener
 * and every accepted connection. Serve reads packets from a ready connection, and Route checks the
 * sender's uid and the target window, then hands the message to the window thread's queue. Posts,
 * foreground requests and failures are answered at once through Reply, while a send keeps its
 * connection in the queued item for the window's thread to answer. Only the hub thread touches
 * mConnections.
 */
#include "Platform/Messages/MessageHub.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Messages/MessageProcess.h"
#include "Platform/Messages/MessageSocket.h"
#include "Platform/Messages/WindowTable.h"

namespace Qvt::Messages {
namespace {

// Connections a process serves at once; more are closed as they come, so
// that nobody can use up the process's descriptors.
constexpr size_t kMaxConnections = 1024;
// Frames read from one connection before the others get their turn.
constexpr int kFramesPerTurn = 64;

// Senders a receiver accepts: its own user and root.
bool MaySend(uid_t sender)
{
    // The sender's uid is compared with this process's effective uid.
    return sender == ::geteuid() || sender == 0;
}

} // namespace

void CIncomingConnection::Reply(Win32::DWORD status, LRESULT result) const
{
    Frame reply;
    reply.kind = FrameKind::Reply;
    reply.status = status;
    // On success the answer is cut to its low 32 bits; on error the result is 0, as DecodeReply
    // requires.
    reply.result = status == Win32::ERROR_SUCCESS ? static_cast<uint32_t>(result) : 0;
    const std::vector<uint8_t> bytes = EncodeFrame(reply);
    // A sender that gave up has closed its end; the answer is dropped.
    ::send(mFd.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

bool CMessageHub::Add(const std::shared_ptr<CEndpoint>& endpoint)
{
    std::lock_guard lock(mLock);
    // The eventfd and the thread are made on the first Add. If starting the thread fails, mStarted
    // stays false and the next Add tries again with a new eventfd.
    if (!mStarted) {
        mControl.Reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        if (!mControl.Valid()) {
            Win32::SetLastError(Win32::Win32ErrorFromErrno(errno));
            return false;
        }
        try {
            // The thread never leaves Run and uses this, so the hub must outlive it.
            std::thread(&CMessageHub::Run, this).detach();
        } catch (const std::system_error&) {
            Win32::SetLastError(Win32::ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
        mStarted = true;
    }
    mEndpoints.push_back(endpoint);
    const uint64_t one = 1;
    // Adding 1 to the eventfd wakes the poll, so the new listener joins the next poll set.
    [[maybe_unused]] const ssize_t ignored = ::write(mControl.Get(), &one, sizeof one);
    return true;
}

void CMessageHub::Remove(const std::shared_ptr<CEndpoint>& endpoint)
{
    std::lock_guard lock(mLock);
    // This only marks the endpoint; Run drops it, and its connections, on the next pass.
    endpoint->closed = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(mControl.Get(), &one, sizeof one);
}

void CMessageHub::Run()
{
    std::vector<std::shared_ptr<CEndpoint>> endpoints;
    std::vector<pollfd> ready;
    for (;;) {
        {
            std::lock_guard lock(mLock);
            std::erase_if(mEndpoints, [](const auto& endpoint) { return endpoint->closed.load(); });
            // A copy is taken under the lock, so poll runs without mLock held and Add or Remove
            // never waits on it.
            endpoints = mEndpoints;
        }
        std::erase_if(mConnections, [](const auto& connection) { return connection->Endpoint()->closed.load(); });

        ready.clear();
        // Poll set layout: [0] the eventfd, [1..E] the listeners, [1+E..] the connections; the
        // index arithmetic below depends on it.
        ready.push_back({mControl.Get(), POLLIN, 0});
        for (const auto& endpoint : endpoints)
            ready.push_back({endpoint->listener.Get(), POLLIN, 0});
        for (const auto& connection : mConnections)
            ready.push_back({connection->Fd(), POLLIN, 0});
        // A failed poll, such as one interrupted by a signal, just starts the loop again.
        if (::poll(ready.data(), ready.size(), -1) < 0)
            continue;

        if (ready[0].revents != 0) {
            uint64_t count;
            // Reading resets the eventfd's counter, so it stops reporting readable.
            [[maybe_unused]] const ssize_t ignored = ::read(mControl.Get(), &count, sizeof count);
        }
        // The count is taken before Accept adds connections, so the ready indices still line up
        // with mConnections.
        const size_t connections = mConnections.size();
        std::vector<bool> closing(connections, false);
        for (size_t i = 0; i < connections; ++i) {
            if (ready[1 + endpoints.size() + i].revents != 0)
                closing[i] = !Serve(mConnections[i]);
        }
        // Erasing from the back keeps the earlier indices valid.
        for (size_t i = connections; i-- > 0;) {
            if (closing[i])
                mConnections.erase(mConnections.begin() + static_cast<ptrdiff_t>(i));
        }
        // Accepting comes after serving, so new connections are first polled on the next pass.
        for (size_t i = 0; i < endpoints.size(); ++i) {
            if (ready[1 + i].revents != 0)
                Accept(endpoints[i]);
        }
    }
}

void CMessageHub::Accept(const std::shared_ptr<CEndpoint>& endpoint)
{
    // Accepts until accept4 fails. EINTR and ECONNABORTED retry, and when descriptors run out a 10
    // ms pause gives other connections time to close.
    for (;;) {
        Posix::CUniqueFd fd(::accept4(endpoint->listener.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.Valid()) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE) // out of descriptors: let some go first
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return;
        }
        // Above the limit, continue ends the iteration, so fd is destroyed and the new connection
        // closes at once.
        if (mConnections.size() >= kMaxConnections)
            continue;
        // The peer's uid and pid are taken from the socket when the connection is accepted.
        const uid_t peer = PeerUid(fd.Get());
        const pid_t peerPid = PeerPid(fd.Get());
        mConnections.push_back(std::make_shared<CIncomingConnection>(std::move(fd), peer, peerPid, endpoint));
    }
}

bool CMessageHub::Serve(const std::shared_ptr<CIncomingConnection>& connection)
{
    // The spare byte lets a frame longer than kMaxFrameSize show up as a size that DecodeHeader
    // rejects, instead of passing for a full frame.
    uint8_t packet[kMaxFrameSize + 1];
    // At most kFramesPerTurn frames are read here; what remains keeps the descriptor readable, so
    // the next poll returns at once.
    for (int i = 0; i < kFramesPerTurn; ++i) {
        const ssize_t size = ReadPacket(connection->Fd(), packet, sizeof packet);
        if (size < 0)
            return errno == EAGAIN;
        // A closed connection, and one that sent what is not a request,
        // ends here; nothing of it reaches a window.
        if (size == 0 || static_cast<size_t>(size) > sizeof packet)
            return false;
        std::optional<Frame> frame = DecodeRequest(packet, static_cast<size_t>(size));
        if (!frame)
            return false;
        Win32::DWORD status = Win32::ERROR_SUCCESS;
        // true means the reply is due now. Its result is 0, because posts, foreground requests and
        // failures carry no answer.
        if (Route(connection, *frame, status))
            connection->Reply(status, 0);
    }
    return true;
}

bool CMessageHub::Route(const std::shared_ptr<CIncomingConnection>& connection, Frame& frame,
                        Win32::DWORD& status)
{
    // The uid is checked first. A refused frame is still answered, and the connection stays open.
    if (!MaySend(connection->Peer())) {
        status = Win32::ERROR_ACCESS_DENIED;
        return true;
    }
    const std::shared_ptr<CEndpoint>& endpoint = connection->Endpoint();
    // The queue is weak, so a window thread that has ended gives nullptr here, and the request
    // fails as an invalid handle.
    const std::shared_ptr<CThreadQueue> queue = endpoint->queue.lock();
    const std::shared_ptr<CWindow> window =
        queue && !endpoint->closed ? ProcessWindowTable().Find(endpoint->folder, frame.window) : nullptr;
    // The window must belong to this endpoint's own queue; a handle of another thread's window in
    // the same folder is refused.
    if (!window || window->queue != queue.get()) {
        status = Win32::ERROR_INVALID_WINDOW_HANDLE;
        return true;
    }
    CQueuedMessage item;
    item.kind = frame.kind;
    item.window = window;
    item.message = frame.message;
    item.wParam = frame.wParam;
    // Example: an lParam of 0xFFFFFFFF becomes -1.
    item.lParam = static_cast<int32_t>(frame.lParam); // lParam is signed: 32 bits sign-extended
    item.record = std::move(frame.record);
    item.senderPid = connection->PeerPid();
    if (frame.kind == FrameKind::Send)
        item.replyTo = connection;
    status = queue->Enqueue(std::move(item));
    // false only for a send that was queued; its answer comes from the window's thread through
    // replyTo.
    return frame.kind != FrameKind::Send || status != Win32::ERROR_SUCCESS;
}

} // namespace Qvt::Messages
