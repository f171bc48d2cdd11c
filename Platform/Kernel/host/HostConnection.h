// One peer of the driver host: a process of the kernel's process table for
// the life of its connection, its open devices, and its control and flush
// requests, run on the connection's worker threads so that a request the
// driver keeps does not hold up the next frame. A worker is made when a
// request finds none idle and serves request after request; it goes when it
// has been idle a while, or when another already waits idle. At most a set number of requests
// are in flight: the next frame is read when one of them has ended. A
// malformed frame ends the connection; a request still running when the
// peer goes runs to its end and its reply is dropped. Memory the peer
// shares (SHARE) stays mapped while the connection or a request that names
// it lasts.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "Platform/Kernel/IoManager.h"
#include "Platform/Kernel/Process.h"
#include "Platform/Kernel/host/HostFrontEnd.h"
#include "Platform/Win32/HostSocket.h"

namespace Nt::Host {

// What the connections of one host share: whether new requests are still
// taken, and how many run.
class CRequestGate {
public:
    // False once the host stops; otherwise counts the request in.
    bool Enter();
    void Leave();
    // Refuses new requests and waits until the running ones have ended.
    void CloseAndDrain();

private:
    std::mutex mMutex;
    std::condition_variable mIdle;
    uint32_t mRunning = 0;
    bool mClosed = false;
};

class CHostConnection {
public:
    // `requestsInFlight` (at least 1) bounds the requests (control, flush) that run
    // at once; `wake` is written a byte when the connection has ended.
    // With a `frontEnd` the requests take its road to the driver.
    CHostConnection(int socket, const SCredentials& credentials, CRequestGate& gate, uint32_t requestsInFlight,
                    int wake, CHostFrontEnd* frontEnd = nullptr);
    // Ends the connection: waits for its requests, closes its devices and
    // ends its process.
    ~CHostConnection();
    CHostConnection(const CHostConnection&) = delete;
    CHostConnection& operator=(const CHostConnection&) = delete;

    // Stops reading (the host stops); the destructor still waits.
    void Shutdown();
    // The peer has gone and no request of it runs: the destructor waits for
    // nothing.
    bool Ended() const { return mEnded; }
    uint32_t Uid() const { return mUid; }

private:
    struct SOpenDevice;
    struct SSharedMemory;
    struct SWorker {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void Read();
    bool Handle(::Qvt::Win32::Wire::SReceivedFrame& frame);
    void Open(uint32_t requestId, const ::Qvt::Win32::Wire::SOpen& open);
    void Close(uint32_t requestId, uint32_t handle);
    // Maps the peer's memory file `fd` (closed here) once it passes the
    // checks: its owner is the peer, its size the frame's, sealed against
    // shrinking.
    void Share(uint32_t requestId, const ::Qvt::Win32::Wire::SShare& share, int fd);
    // The open device a request names, with the request counted in at the
    // gate; null when it was refused (answered, its descriptors closed).
    std::shared_ptr<SOpenDevice> Admit(uint32_t requestId, uint32_t handle, std::vector<int>& fds);
    // Runs an admitted request on a worker, in one of the connection's
    // slots; without a thread to spare, answers it
    // STATUS_INSUFFICIENT_RESOURCES.
    void RunOnWorker(uint32_t requestId, std::function<void()> work);
    // A worker's life: the queued requests, until it has been idle a while
    // or the connection ends.
    void Serve(SWorker& worker);
    void Control(uint32_t requestId, ::Qvt::Win32::Wire::SIoctl ioctl, std::vector<int> fds);
    void Flush(uint32_t requestId, uint32_t handle);
    struct SControlWork;
    void RunControl(uint32_t requestId, const SOpenDevice& device, SControlWork& work);
    void Send(const std::vector<uint8_t>& frame);
    // Sends the REPLY and wipes what it carried.
    void SendReply(uint32_t requestId, ::Qvt::Win32::Wire::SReply& reply);
    void Reply(uint32_t requestId, uint32_t status, uint32_t information);
    void ReapWorkers(bool all);
    // A slot for the next request: false once the connection shuts down.
    bool WaitForSlot();
    // A request is done with the connection (its thread ended, or none was
    // made for it).
    void RequestEnded();
    // The reader is done with the connection.
    void ReaderStopped();
    // The reader has stopped and no request runs: the host is told.
    void End();

    int mSocket;
    ULONG mProcessId;
    uint32_t mUid;
    CRequestGate& mGate;
    const uint32_t mRequestsInFlight;
    const int mWake;
    CHostFrontEnd* const mFrontEnd;
    std::mutex mSendMutex;
    bool mPeerGone = false;
    std::mutex mDevicesMutex;
    std::map<uint32_t, std::shared_ptr<SOpenDevice>> mDevices;
    uint32_t mLastHandle = 0;
    // Only the reader thread touches the map; a request holds what it names.
    std::map<uint32_t, std::shared_ptr<const SSharedMemory>> mShares;
    std::list<SWorker> mWorkers; // only the reader thread touches the list
    std::mutex mSlotsMutex;
    std::condition_variable mSlotFreed;
    std::condition_variable mWorkQueued;
    std::deque<std::function<void()>> mQueue; // admitted requests no worker has taken
    uint32_t mIdleWorkers = 0;
    uint32_t mRunning = 0;    // requests in flight
    bool mReaderDone = false; // the reader has stopped
    bool mShutdown = false;
    std::atomic<bool> mEnded{false};
    std::thread mReader;
};

} // namespace Nt::Host
