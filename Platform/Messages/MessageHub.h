// The receiving side of a program: one thread, started with the first
// endpoint, that accepts connections on every endpoint of the process,
// checks who sent each frame and what it carries, and queues the messages
// for the windows' threads. It acknowledges posts at once, so a poster never
// waits for a busy receiver; sends are answered by the window's thread.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Messages/MessageFrame.h"
#include "Platform/Messages/ThreadQueue.h"
#include "Platform/Posix/UniqueFd.h"

namespace Qvt::Messages {

// A connection that a sender made to one of this process's endpoints.
class CIncomingConnection {
public:
    CIncomingConnection(Posix::CUniqueFd fd, uid_t peer, pid_t peerPid, std::shared_ptr<CEndpoint> endpoint)
        : mFd(std::move(fd)), mPeer(peer), mPeerPid(peerPid), mEndpoint(std::move(endpoint))
    {
    }

    int Fd() const { return mFd.Get(); }
    uid_t Peer() const { return mPeer; }
    // The sending process, as the kernel saw it connect.
    pid_t PeerPid() const { return mPeerPid; }
    const std::shared_ptr<CEndpoint>& Endpoint() const { return mEndpoint; }
    // Answers the request read last; a sender that has gone is ignored.
    void Reply(Win32::DWORD status, LRESULT result) const;

private:
    Posix::CUniqueFd mFd;
    uid_t mPeer;
    pid_t mPeerPid;
    std::shared_ptr<CEndpoint> mEndpoint;
};

class CMessageHub {
public:
    // Starts serving an endpoint (and the hub's thread, the first time).
    // False with the last error.
    bool Add(const std::shared_ptr<CEndpoint>& endpoint);
    // Stops serving it; its connections close.
    void Remove(const std::shared_ptr<CEndpoint>& endpoint);

private:
    void Run();
    void Accept(const std::shared_ptr<CEndpoint>& endpoint);
    // Reads what waits on a connection; false when it must close.
    bool Serve(const std::shared_ptr<CIncomingConnection>& connection);
    // Routes one request; answers the status to reply now, or nothing when
    // the window's thread will answer.
    bool Route(const std::shared_ptr<CIncomingConnection>& connection, Frame& frame, Win32::DWORD& status);

    std::mutex mLock;
    bool mStarted = false;
    Posix::CUniqueFd mControl; // eventfd that wakes the hub when the endpoints change
    std::vector<std::shared_ptr<CEndpoint>> mEndpoints; // under mLock
    // The hub thread's own.
    std::vector<std::shared_ptr<CIncomingConnection>> mConnections;
};

} // namespace Qvt::Messages
