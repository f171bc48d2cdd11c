// One peer of the driver host: a process of the kernel's process table for
// the life of its connection, its open devices, and its control and flush
// requests. The thread that reads a request's frame runs the request
// itself; when the request is about to wait in the kernel (a unit's worker
// serves it, or the driver keeps it), the thread first hands the reading
// on, to a thread that waits idle for it or to a new one, so that a request
// the driver keeps does not hold up the next frame (a request whose work the
// thread takes back from the unit's worker and does itself does not wait,
// and hands nothing on). A thread that has handed the reading on is spare
// once its request has answered: it takes the reading back when nobody has
// taken it, and otherwise waits idle for the next hand-off, and goes when it
// has been idle a while. A thread is made only when none is spare, so a
// connection keeps as many as its requests in flight need. At most a set
// number of requests are in flight: the next frame is read when one of them
// has ended. A malformed frame ends the connection; a request still running
// when the peer goes runs to its end and its reply is dropped. Memory the
// peer shares (SHARE) stays mapped while the connection or a request that
// names it lasts.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "Platform/Host/HostFrontEnd.h"
#include "Platform/Kernel/IoManager.h"
#include "Platform/Kernel/Process.h"
#include "Platform/Win32/HostSocket.h"

namespace Nt::Host {

// What the connections of one host share: whether new requests are still
// taken, how many run, and what each user's requests hold.
class CRequestGate {
public:
    // What the long requests of one user hold at most of the host's memory
    // (the frames they came in, their replies waiting to be sent included),
    // over all the user's connections: a user who sends requests and reads
    // no replies pins this much, however many connections it opens, besides
    // what its short requests in flight hold (their output room included, a
    // few hundred KiB each).
    static constexpr size_t kUserHeldBytes = 64u << 20;

    // False once the host stops; otherwise counts the request in.
    [[nodiscard]] bool Enter();
    void Leave();
    // Refuses new requests and waits until the running ones have ended.
    void CloseAndDrain();
    // Refuses new requests and waits until the running ones have ended, or
    // `patience` has passed: whether they ended.
    [[nodiscard]] bool CloseAndDrainFor(std::chrono::milliseconds patience);

    // Before the rest of a long frame of `bytes` is read from a connection
    // of `uid` (its first 64 KiB are read freely, so that short requests,
    // all a well-behaved client sends, never wait): waits until they fit
    // within the user's bound (or the user holds nothing, so that any frame
    // the wire allows is read in the end) and counts them in; false,
    // counting nothing, once `givenUp` is set (WakeHolders wakes the wait to
    // see it).
    [[nodiscard]] bool HoldForUser(uint32_t uid, size_t bytes, const std::atomic<bool>& givenUp);
    void LetGoForUser(uint32_t uid, size_t bytes);
    void WakeHolders();

private:
    std::mutex mMutex;
    std::condition_variable mIdle;
    std::condition_variable mUserRoom;
    std::map<uint32_t, size_t> mUserHeld;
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
    // Also gives up sending: a reply that waits for a peer that reads
    // nothing fails at once, so the request that sends it ends.
    void Disconnect();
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
    // The request a reading thread runs: whether it ran one, and whether
    // it handed the reading on meanwhile.
    struct SRun {
        CHostConnection* connection;
        size_t bytes = 0;     // the frame's, held until the request has ended
        size_t userBytes = 0; // those of them counted within the user's bound
        bool ran = false;
        bool handedOn = false;
    };

    // A thread's life: it reads, and waits idle whenever it has handed the
    // reading on, until the connection's reading ends or it has been idle
    // a while.
    void Serve(SWorker* worker);
    // Reads frames and runs the requests they carry: false once the
    // connection's reading has ended, true when a request this thread ran
    // handed the reading on and nobody handed it back.
    [[nodiscard]] bool ReadFrames();
    // Waits idle until the reading is handed to this thread (true), or the
    // thread is not needed (false).
    [[nodiscard]] bool AwaitReading();
    // From the thread that reads, about to wait in a request: the reading
    // goes to a spare thread, or to a new one when none is.
    void HandReadingOn();
    // After a request that handed the reading on: takes it back when no
    // thread has taken it (and is no longer spare).
    [[nodiscard]] bool TakeReadingBack();
    [[nodiscard]] bool Handle(::Qvt::Win32::Wire::SReceivedFrame& frame, SRun& run);
    void Open(uint32_t requestId, const ::Qvt::Win32::Wire::SOpen& open);
    void Close(uint32_t requestId, uint32_t handle);
    // Maps the peer's memory file `fd` (closed here) once it passes the
    // checks: its owner is the peer, its size the frame's, sealed against
    // shrinking.
    void Share(uint32_t requestId, const ::Qvt::Win32::Wire::SShare& share, int fd);
    // The open device a request names, with the request counted in at the
    // gate; null when it was refused (answered, its descriptors closed).
    std::shared_ptr<SOpenDevice> Admit(uint32_t requestId, uint32_t handle, std::vector<int>& fds);
    // Runs an admitted request on this thread, in one of the connection's
    // slots, handing the reading on before it waits (`handOnFirst`: before
    // it starts).
    void Run(SRun& run, const std::function<void()>& work, bool handOnFirst);
    void Control(uint32_t requestId, ::Qvt::Win32::Wire::SIoctl ioctl, std::vector<int> fds, SRun& run);
    void Flush(uint32_t requestId, uint32_t handle, SRun& run);
    struct SControlWork;
    void RunControl(uint32_t requestId, const SOpenDevice& device, SControlWork& work);
    void Send(const std::vector<uint8_t>& frame);
    // Sends the REPLY and wipes what it carried.
    void SendReply(uint32_t requestId, ::Qvt::Win32::Wire::SReply& reply);
    void Reply(uint32_t requestId, uint32_t status, uint32_t information);
    void ReapWorkers(bool all);
    // A slot for the next request, and room within the connection's bound
    // of bytes its requests hold (their frames, and the replies they wait to
    // send): false once the connection shuts down.
    [[nodiscard]] bool WaitForSlot();
    // A request that held `bytes` (`userBytes` of them within its user's
    // bound) is done with the connection.
    void RequestEnded(size_t bytes, size_t userBytes);
    // The connection's reading has ended.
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
    // Only the thread that reads touches the map; a request holds what it
    // names.
    std::map<uint32_t, std::shared_ptr<const SSharedMemory>> mShares;
    // The threads made to read after the first, which is not in the list.
    // A new thread reads at once, so the list is shared by whoever reads.
    std::mutex mWorkersMutex;
    std::list<SWorker> mWorkers;
    std::mutex mSlotsMutex;
    std::condition_variable mSlotFreed;
    std::condition_variable mReadingOffered;
    bool mReadingFree = false; // handed on, and no thread has taken it yet
    // Threads that handed the reading on and whose requests have answered:
    // they take the reading when it is offered, until they go idle too long.
    uint32_t mSpareThreads = 0;
    uint32_t mRunning = 0;    // requests in flight
    size_t mHeldBytes = 0;    // what the requests in flight brought
    bool mReaderDone = false; // the reading has ended
    bool mShutdown = false;
    std::atomic<bool> mStopping{false}; // mShutdown, for the wait on the user's bound
    std::atomic<bool> mEnded{false};
    std::thread mReader; // the first thread
};

} // namespace Nt::Host
