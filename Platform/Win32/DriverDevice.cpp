#include "Platform/Win32/DriverDevice.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Base/LastError.h"
#include "Base/LittleEndian.h"
#include "Base/Win32Error.h"
#include "Platform/Posix/SharedMemoryFile.h"
#include "Platform/StateRoot/StateRoot.h"
#include "Platform/Win32/EventApi.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/HostSocket.h"
#include "Platform/Win32/HostWire.h"
#include "Platform/Win32/SharedPassThrough.h"

namespace Qvt::Win32 {
namespace {

using namespace Wire;

constexpr uint32_t kStatusPending = 0x00000103;

// Event tokens are handles in the host's table of this connection's
// process; they lie far above the handles the host hands out itself.
constexpr uint32_t kFirstEventToken = 0x40000000;

struct SThreadRegistration {
    uint32_t token;
    EAccess access;
    uint8_t* address; // buffers
    DWORD length;
    int fd;           // events
};

thread_local std::vector<SThreadRegistration> tRegistrations;

// A buffer at least this long travels through memory the connection shares
// with the host (a sealed memory file both map) instead of the socket: the
// frame names where it lies, and the driver works on it in place.
constexpr DWORD kSharedBufferBytes = 64 * 1024;
// A connection's shares: one per request in flight that needs one, at most
// this many (a request without a free one sends its buffers in the frame).
constexpr size_t kSharesPerConnection = 4;
// Buffers in a share start on cache lines.
constexpr uint32_t kSharedAlignment = 64;

uint64_t SharedPlaceLength(DWORD length)
{
    return (uint64_t{length} + kSharedAlignment - 1) & ~uint64_t{kSharedAlignment - 1};
}

// A share: the host has mapped it under `id`; a request uses it at a time.
struct SShareSpace {
    SShareSpace(uint32_t id, uint8_t* base, uint32_t size) : id(id), base(base), size(size) {}
    ~SShareSpace() { ::munmap(base, size); }
    SShareSpace(const SShareSpace&) = delete;
    SShareSpace& operator=(const SShareSpace&) = delete;

    const uint32_t id;
    uint8_t* const base;
    const uint32_t size;
    bool busy = true;
    bool copying = false; // its pass-through has its answer; its caller copies out
};

// A shared InOut buffer: where in the share its bytes come back from.
struct SSharedReturn {
    uint8_t* address;
    uint32_t offset;
    DWORD length;
};

// One request on its way: where its answer goes, and the answer.
struct SRequest {
    OVERLAPPED* overlapped = nullptr;
    uint8_t* output = nullptr;
    DWORD outputLength = 0;
    std::vector<SThreadRegistration> inOut; // where InOut buffers come back to
    SShareSpace* share = nullptr;           // held until the answer
    bool keepsShare = false;                // held beyond it, until its caller lets go
    std::vector<SSharedReturn> sharedInOut;
    bool answered = false;                  // PENDING or REPLY came
    bool unwaited = false;                  // running, and no call waits for it
    uint64_t unwaitedSince = 0;             // the device's count of such requests then
    bool done = false;
    DWORD error = ERROR_SUCCESS;
    DWORD transferred = 0;
};

// The host's answers are read by whichever thread waits for one while no
// other reads: a caller mostly takes its own answer off the socket, with no
// thread between. For a request that nobody waits for (one with an
// OVERLAPPED whose result is not asked for), a thread of the device's reads.
class CDriverDevice final : public CKernelObject {
public:
    CDriverDevice(int socket, uint32_t handle, bool overlapped)
        : mSocket(socket), mHandle(handle), mOverlapped(overlapped)
    {
    }

    ~CDriverDevice() override
    {
        {
            std::lock_guard lock(mMutex);
            SendFrame(mSocket, EncodeClose(NextId(), mHandle));
            mClosing = true;
        }
        mChanged.notify_all();
        mUnwaitedChanged.notify_all();
        ::shutdown(mSocket, SHUT_RDWR);
        if (mReader.joinable())
            mReader.join();
        {
            std::lock_guard lock(mMutex);
            FailAllLocked();
        }
        ::close(mSocket);
        // The shares go after the readers, which copy out of them.
        mShares.clear();
    }

    BOOL Control(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned) override
    {
        return ControlOverlapped(code, in, inSize, out, outSize, returned, nullptr);
    }

    BOOL ControlOverlapped(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned,
                           OVERLAPPED* overlapped) override;

    // FLUSH: the host flushes the device's buffers; waits for its answer.
    BOOL FlushBuffers() override;

    BOOL Result(OVERLAPPED* overlapped, LPDWORD transferred, BOOL wait);

private:
    // A waited-for pass-through whose long data goes through a share
    // (Platform/Win32/SharedPassThrough.h); nothing when no share can be
    // had, and the request goes plain.
    std::optional<BOOL> PassThroughInShare(const SSharedPassThrough& plan, const uint8_t* in, uint8_t* out,
                                           LPDWORD returned);
    uint32_t NextId() { return ++mLastId; }
    // Under the lock: a share of at least `bytes` for one request, made
    // and given to the host when none is free; null when none can be had
    // (the buffers then travel in the frame).
    SShareSpace* TakeShare(std::unique_lock<std::mutex>& lock, uint64_t bytes);
    // Under the lock: the request is done with its share.
    static void ReleaseShare(SRequest& request);
    bool Submit(uint32_t id, std::vector<uint8_t>& frame, const std::vector<int>& fds,
                const std::shared_ptr<SRequest>& request);
    // Under the lock: waits until `done` holds, reading the host's frames
    // itself whenever no other thread reads them.
    template <class Done>
    void Await(std::unique_lock<std::mutex>& lock, Done done);
    // Under the lock, no other thread reading: receives one frame (the lock
    // let go meanwhile) and hands it to its request.
    void ReadOne(std::unique_lock<std::mutex>& lock);
    // Under the lock: the request runs on with no call waiting for it;
    // false when no thread could be had to read for it (the caller then
    // waits).
    bool LeaveUnwaited(SRequest& request);
    // Under the lock: a call waits for the request, or its answer has come.
    void Claim(SRequest& request);
    // The thread that reads for requests nobody waits for.
    void ReadUnwaited();
    void Finish(SRequest& request, const SReply& reply);
    void Fail(SRequest& request, DWORD error);
    // Under the lock: the host is gone; every request still running fails.
    void FailAllLocked();
    static BOOL Conclude(const SRequest& request, LPDWORD transferred);

    int mSocket;
    uint32_t mHandle;
    bool mOverlapped;
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::map<uint32_t, std::shared_ptr<SRequest>> mRequests;
    uint32_t mLastId = 0;
    bool mGone = false;
    std::vector<std::unique_ptr<SShareSpace>> mShares;
    uint32_t mLastShareId = 0;
    bool mSharing = true; // false once the host refused a share
    bool mReading = false; // a thread receives from the socket
    bool mClosing = false;
    // The reading thread's; their room stays from answer to answer, so
    // that long answers do not take and give back memory each time.
    SReceivedFrame mFrame;
    SReply mReply;
    uint32_t mUnwaited = 0;      // requests running with no call waiting
    uint64_t mUnwaitedCount = 0; // requests ever left so
    bool mReaderIdle = false;    // the thread below sleeps until one is
    std::condition_variable mUnwaitedChanged;
    std::thread mReader; // made for the first of those
};

BOOL CDriverDevice::ControlOverlapped(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                                      LPDWORD returned, OVERLAPPED* overlapped)
{
    std::vector<SThreadRegistration> registrations = std::move(tRegistrations);
    tRegistrations.clear();
    uint64_t registered = 0;
    for (const SThreadRegistration& registration : registrations)
        registered += registration.length;
    if (RequestBytes(inSize, outSize, registered) > kMaximumRequestBytes || (in == nullptr && inSize != 0) ||
        (out == nullptr && outSize != 0))
        return FailWith(ERROR_INVALID_PARAMETER);
    SSharedPassThrough passThrough;
    if (code == Nt::IOCTL_SCSI_PASS_THROUGH && registrations.empty() && (!mOverlapped || overlapped == nullptr) &&
        PlanSharedPassThrough(in, inSize, outSize, kSharedBufferBytes, passThrough)) {
        if (const std::optional<BOOL> done =
                PassThroughInShare(passThrough, static_cast<const uint8_t*>(in), static_cast<uint8_t*>(out), returned))
            return *done;
    }

    auto request = std::make_shared<SRequest>();
    request->overlapped = mOverlapped ? overlapped : nullptr;
    request->output = static_cast<uint8_t*>(out);
    request->outputLength = outSize;

    SIoctl ioctl;
    ioctl.handle = mHandle;
    ioctl.controlCode = code;
    ioctl.outputLength = outSize;
    ioctl.input.assign(static_cast<const uint8_t*>(in), static_cast<const uint8_t*>(in) + inSize);
    ioctl.flags = static_cast<uint16_t>((overlapped != nullptr ? eIoctl_Overlapped : 0) |
                                        (in != nullptr && in == out ? eIoctl_OneBuffer : 0));
    uint64_t sharedBytes = 0;
    for (const SThreadRegistration& registration : registrations) {
        if (registration.access != EAccess::Event && registration.length >= kSharedBufferBytes)
            sharedBytes += SharedPlaceLength(registration.length);
    }
    if (sharedBytes != 0) {
        std::unique_lock lock(mMutex);
        request->share = TakeShare(lock, sharedBytes);
    }
    std::vector<int> fds;
    uint32_t sharedOffset = 0;
    for (const SThreadRegistration& registration : registrations) {
        SRegistration buffer;
        buffer.token = registration.token;
        buffer.access = registration.access;
        if (registration.access == EAccess::Event) {
            fds.push_back(registration.fd);
        } else if (request->share != nullptr && registration.length >= kSharedBufferBytes) {
            // InOut bytes go in too: those the driver does not write come
            // back as they were.
            const bool inOut = registration.access == EAccess::InOut;
            buffer.access = inOut ? EAccess::SharedInOut : EAccess::SharedIn;
            buffer.share = request->share->id;
            buffer.offset = sharedOffset;
            buffer.length = registration.length;
            std::memcpy(request->share->base + sharedOffset, registration.address, registration.length);
            if (inOut)
                request->sharedInOut.push_back({registration.address, sharedOffset, registration.length});
            sharedOffset += static_cast<uint32_t>(SharedPlaceLength(registration.length));
        } else {
            buffer.content.assign(registration.address, registration.address + registration.length);
            if (registration.access == EAccess::InOut)
                request->inOut.push_back(registration);
        }
        ioctl.buffers.push_back(std::move(buffer));
    }
    if (request->overlapped != nullptr) {
        request->overlapped->Internal = kStatusPending;
        request->overlapped->InternalHigh = 0;
        if (request->overlapped->hEvent != nullptr)
            ResetEvent(request->overlapped->hEvent);
    }

    std::vector<uint8_t> frame = EncodeIoctl(0, ioctl);
    for (SRegistration& buffer : ioctl.buffers)
        Wipe(buffer.content);
    Wipe(ioctl.input);
    std::unique_lock lock(mMutex);
    const uint32_t id = NextId();
    const bool sent = Submit(id, frame, fds, request);
    Wipe(frame);
    if (!sent) {
        ReleaseShare(*request);
        return FailWith(ERROR_DEVICE_NOT_CONNECTED);
    }

    if (request->overlapped == nullptr) {
        Await(lock, [&] { return request->done; });
        mRequests.erase(id);
        return Conclude(*request, returned);
    }
    Await(lock, [&] { return request->answered; });
    if (!request->done && LeaveUnwaited(*request))
        return FailWith(ERROR_IO_PENDING);
    Await(lock, [&] { return request->done; });
    mRequests.erase(id);
    return Conclude(*request, returned);
}

std::optional<BOOL> CDriverDevice::PassThroughInShare(const SSharedPassThrough& plan, const uint8_t* in,
                                                      uint8_t* out, LPDWORD returned)
{
    auto request = std::make_shared<SRequest>();
    const uint64_t bytes = SharedPlaceLength(plan.DataLength());
    std::unique_lock lock(mMutex);
    request->share = TakeShare(lock, bytes);
    // The host gives a plain request less room than a volume's longest
    // read: while the connection's shares that would fit are all in use,
    // the request waits for one.
    const auto fitting = [&](bool freeOnly) {
        return std::any_of(mShares.begin(), mShares.end(), [&](const std::unique_ptr<SShareSpace>& share) {
            return share->size >= bytes && (!freeOnly || !share->busy);
        });
    };
    const auto copying = [&] {
        return std::any_of(mShares.begin(), mShares.end(),
                           [](const std::unique_ptr<SShareSpace>& share) { return share->copying; });
    };
    while (request->share == nullptr && !mGone && mSharing && mLastShareId >= kSharesPerConnection && fitting(false)) {
        // A share frees when its request's answer comes (read here while
        // no other thread reads), or when the caller of an answered
        // pass-through has copied its bytes out (no answer comes for that).
        Await(lock, [&] { return fitting(true) || copying(); });
        if (!fitting(true) && copying())
            mChanged.wait(lock, [&] { return fitting(true) || !copying() || mGone; });
        request->share = TakeShare(lock, bytes);
    }
    if (request->share == nullptr)
        return std::nullopt;
    request->keepsShare = true;
    lock.unlock();
    SShareSpace& share = *request->share;
    const auto release = [&] {
        {
            std::lock_guard relock(mMutex);
            share.busy = false;
            share.copying = false;
        }
        mChanged.notify_all();
    };
    if (plan.ToDevice())
        std::memcpy(share.base, in + plan.DataOffset(), plan.DataLength());
    // The token names slot 1 and the place's low bits, as a registration
    // of the share's own address would.
    const uint32_t token = 1u << 16 | static_cast<uint32_t>(reinterpret_cast<uintptr_t>(share.base) & 0xFFFF);
    std::vector<uint8_t> answer(plan.DirectLength());
    request->output = answer.data();
    request->outputLength = static_cast<DWORD>(answer.size());

    SIoctl ioctl;
    ioctl.handle = mHandle;
    ioctl.controlCode = Nt::IOCTL_SCSI_PASS_THROUGH_DIRECT;
    ioctl.outputLength = static_cast<uint32_t>(answer.size());
    ioctl.input = DirectPassThrough(plan, token);
    ioctl.flags = eIoctl_OneBuffer;
    SRegistration buffer;
    buffer.token = token;
    buffer.access = plan.ToDevice() ? EAccess::SharedIn : EAccess::SharedInOut;
    buffer.share = share.id;
    buffer.offset = 0;
    buffer.length = plan.DataLength();
    ioctl.buffers.push_back(std::move(buffer));
    std::vector<uint8_t> frame = EncodeIoctl(0, ioctl);

    lock.lock();
    const uint32_t id = NextId();
    const bool sent = Submit(id, frame, {}, request);
    if (sent) {
        Await(lock, [&] { return request->done; });
        mRequests.erase(id);
        share.copying = true;
    }
    lock.unlock();
    if (!sent) {
        release();
        return FailWith(ERROR_DEVICE_NOT_CONNECTED);
    }
    DWORD answered = 0;
    if (request->error == ERROR_SUCCESS)
        answered = ConcludeSharedPassThrough(plan, answer.data(), request->transferred, share.base, in, out);
    release();
    Wipe(answer);
    if (returned != nullptr)
        *returned = answered;
    if (request->error != ERROR_SUCCESS)
        return FailWith(request->error);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

SShareSpace* CDriverDevice::TakeShare(std::unique_lock<std::mutex>& lock, uint64_t bytes)
{
    for (const std::unique_ptr<SShareSpace>& share : mShares) {
        if (!share->busy && share->size >= bytes) {
            share->busy = true;
            return share.get();
        }
    }
    if (!mSharing || mLastShareId >= kSharesPerConnection || bytes > kMaximumShareSize)
        return nullptr;
    const uint32_t size = Posix::ShareSizeFor(bytes);
    const auto [fd, base] = Posix::MakeShareFile(size);
    if (fd < 0) {
        mSharing = false;
        return nullptr;
    }
    auto share = std::make_unique<SShareSpace>(++mLastShareId, base, size);
    auto request = std::make_shared<SRequest>();
    std::vector<uint8_t> frame = EncodeShare(0, SShare{share->id, size});
    const uint32_t id = NextId();
    const bool sent = Submit(id, frame, {fd}, request);
    ::close(fd);
    if (!sent)
        return nullptr;
    Await(lock, [&] { return request->done; });
    mRequests.erase(id);
    if (request->error != ERROR_SUCCESS) {
        // A host that maps no shares gets every buffer in its frames.
        mSharing = false;
        return nullptr;
    }
    mShares.push_back(std::move(share));
    return mShares.back().get();
}

void CDriverDevice::ReleaseShare(SRequest& request)
{
    if (request.share != nullptr && !request.keepsShare)
        request.share->busy = false;
    request.share = nullptr;
}

BOOL CDriverDevice::FlushBuffers()
{
    auto request = std::make_shared<SRequest>();
    std::vector<uint8_t> frame = EncodeFlush(0, mHandle);
    std::unique_lock lock(mMutex);
    const uint32_t id = NextId();
    if (!Submit(id, frame, {}, request))
        return FailWith(ERROR_DEVICE_NOT_CONNECTED);
    Await(lock, [&] { return request->done; });
    mRequests.erase(id);
    return Conclude(*request, nullptr);
}

// Called under the lock: numbers the frame, enters the request and sends
// it; false (and nothing entered) when the host is gone.
bool CDriverDevice::Submit(uint32_t id, std::vector<uint8_t>& frame, const std::vector<int>& fds,
                           const std::shared_ptr<SRequest>& request)
{
    if (mGone)
        return false;
    StoreLE32(frame.data() + SFrameHeader::kRequestIdOffset, id);
    mRequests.emplace(id, request);
    if (SendFrame(mSocket, frame, fds.data(), static_cast<uint32_t>(fds.size())))
        return true;
    mRequests.erase(id);
    return false;
}

BOOL CDriverDevice::Result(OVERLAPPED* overlapped, LPDWORD transferred, BOOL wait)
{
    std::unique_lock lock(mMutex);
    auto found = mRequests.end();
    for (auto it = mRequests.begin(); it != mRequests.end(); ++it) {
        if (it->second->overlapped == overlapped)
            found = it;
    }
    if (found == mRequests.end()) {
        // Ended already (and taken by an earlier call, or answered at once):
        // the record holds the outcome.
        if (overlapped->Internal == kStatusPending)
            return FailWith(ERROR_INVALID_PARAMETER);
        if (transferred != nullptr)
            *transferred = static_cast<DWORD>(overlapped->InternalHigh);
        return overlapped->Internal == ERROR_SUCCESS ? TRUE : FailWith(static_cast<DWORD>(overlapped->Internal));
    }
    std::shared_ptr<SRequest> request = found->second;
    if (!request->done && !wait)
        return FailWith(ERROR_IO_INCOMPLETE);
    Claim(*request);
    Await(lock, [&] { return request->done; });
    mRequests.erase(found);
    return Conclude(*request, transferred);
}

BOOL CDriverDevice::Conclude(const SRequest& request, LPDWORD transferred)
{
    if (transferred != nullptr)
        *transferred = request.transferred;
    if (request.error != ERROR_SUCCESS)
        return FailWith(request.error);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Called under the lock: copies the answer to the caller's memory once.
void CDriverDevice::Finish(SRequest& request, const SReply& reply)
{
    request.error = Win32ErrorFromNtStatus(reply.status);
    if (request.error == ERROR_SUCCESS || reply.status == 0x80000005) {
        const size_t copied = std::min<size_t>(reply.output.size(), request.outputLength);
        if (copied != 0)
            std::memcpy(request.output, reply.output.data(), copied);
        request.transferred = static_cast<DWORD>(copied);
    }
    for (const SRegistration& buffer : reply.buffers) {
        for (const SThreadRegistration& target : request.inOut) {
            if (target.token == buffer.token && target.length == buffer.content.size() && !buffer.content.empty())
                std::memcpy(target.address, buffer.content.data(), buffer.content.size());
        }
    }
    // A shared InOut buffer comes back when the request succeeded, as the
    // host answers the others only then.
    if ((reply.status & 0x80000000) == 0) {
        for (const SSharedReturn& back : request.sharedInOut)
            std::memcpy(back.address, request.share->base + back.offset, back.length);
    }
    ReleaseShare(request);
    Claim(request);
    request.answered = true;
    request.done = true;
    if (request.overlapped != nullptr) {
        request.overlapped->Internal = request.error;
        request.overlapped->InternalHigh = request.transferred;
        if (request.overlapped->hEvent != nullptr)
            SetEvent(request.overlapped->hEvent);
    }
}

void CDriverDevice::Fail(SRequest& request, DWORD error)
{
    ReleaseShare(request);
    Claim(request);
    request.error = error;
    request.transferred = 0;
    request.answered = true;
    request.done = true;
    if (request.overlapped != nullptr) {
        request.overlapped->Internal = error;
        request.overlapped->InternalHigh = 0;
        if (request.overlapped->hEvent != nullptr)
            SetEvent(request.overlapped->hEvent);
    }
}

template <class Done>
void CDriverDevice::Await(std::unique_lock<std::mutex>& lock, Done done)
{
    while (!done() && !mGone) {
        if (mReading)
            mChanged.wait(lock);
        else
            ReadOne(lock);
    }
}

void CDriverDevice::ReadOne(std::unique_lock<std::mutex>& lock)
{
    mReading = true;
    lock.unlock();
    SReply& reply = mReply;
    bool isReply = false;
    bool understood = false;
    if (ReceiveFrame(mSocket, mFrame) == EReceive::Frame) {
        isReply = mFrame.header.type == eFrame_Reply;
        understood = isReply ? DecodeReply(mFrame.payload.data(), mFrame.payload.size(), reply)
                             : mFrame.header.type == eFrame_Pending;
    }
    lock.lock();
    mReading = false;
    if (!understood) {
        // The host is gone, or spoke nonsense: nothing more is written back.
        FailAllLocked();
    } else {
        // An answer for a request that has ended already is not the
        // caller's any more: its buffers are written back once.
        const auto found = mRequests.find(mFrame.header.requestId);
        if (found != mRequests.end() && !found->second->done) {
            if (isReply)
                Finish(*found->second, reply);
            else
                found->second->answered = true;
        }
    }
    for (SRegistration& buffer : reply.buffers) {
        Wipe(buffer.content);
        buffer.content.clear();
    }
    Wipe(reply.output);
    reply.output.clear();
    // Answers came, and the socket is free for another reader.
    mChanged.notify_all();
}

bool CDriverDevice::LeaveUnwaited(SRequest& request)
{
    if (!mReader.joinable()) {
        try {
            mReader = std::thread([this] { ReadUnwaited(); });
        } catch (const std::system_error&) {
            return false;
        }
    }
    request.unwaited = true;
    request.unwaitedSince = ++mUnwaitedCount;
    ++mUnwaited;
    if (mReaderIdle)
        mUnwaitedChanged.notify_one();
    return true;
}

void CDriverDevice::Claim(SRequest& request)
{
    if (request.unwaited) {
        request.unwaited = false;
        --mUnwaited;
    }
}

void CDriverDevice::ReadUnwaited()
{
    // A caller that waits for its request (GetOverlappedResult, mostly at
    // once) reads the answer itself: the thread reads only for a request
    // that has been nobody's for a while. It looks once a while as long as
    // requests are left so, and sleeps once none has been.
    constexpr std::chrono::milliseconds kGrace{5};
    const auto ending = [&] { return mGone || mClosing; };
    std::unique_lock lock(mMutex);
    uint64_t seen = mUnwaitedCount;
    const auto stale = [&] {
        for (const auto& [id, request] : mRequests) {
            if (request->unwaited && request->unwaitedSince <= seen)
                return true;
        }
        return false;
    };
    while (!ending()) {
        if (mUnwaited == 0 && mUnwaitedCount == seen) {
            mReaderIdle = true;
            mUnwaitedChanged.wait(lock, [&] { return ending() || mUnwaited != 0; });
            mReaderIdle = false;
        }
        seen = mUnwaitedCount;
        mUnwaitedChanged.wait_for(lock, kGrace, ending);
        while (!ending() && stale()) {
            if (mReading)
                mChanged.wait(lock);
            else
                ReadOne(lock);
        }
    }
}

void CDriverDevice::FailAllLocked()
{
    mGone = true;
    for (auto& [id, request] : mRequests) {
        if (!request->done)
            Fail(*request, ERROR_DEVICE_NOT_CONNECTED);
    }
    mChanged.notify_all();
}

// Connects to the host and opens the device; the host's handle, or an error.
DWORD Connect(LPCSTR name, DWORD desiredAccess, int& socketOut, uint32_t& handle)
{
    const std::string path = HostSocketPath(StateRoot());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return ERROR_FILE_NOT_FOUND;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return Win32ErrorFromErrno(errno);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(s);
        return ERROR_FILE_NOT_FOUND;
    }
    SReceivedFrame frame;
    SReply reply;
    if (!SendFrame(s, EncodeOpen(1, SOpen{desiredAccess, name})) || ReceiveFrame(s, frame) != EReceive::Frame ||
        frame.header.type != eFrame_Reply || frame.header.requestId != 1 ||
        !DecodeReply(frame.payload.data(), frame.payload.size(), reply)) {
        // A host that refuses the peer closes the connection at once.
        ::close(s);
        return ERROR_FILE_NOT_FOUND;
    }
    if (const DWORD error = Win32ErrorFromNtStatus(reply.status)) {
        ::close(s);
        return error;
    }
    socketOut = s;
    handle = reply.information;
    return ERROR_SUCCESS;
}

// "\\?\X:": the volume of a drive letter under the prefix that passes
// the name on unparsed, the same device as "\\.\X:".
bool IsVolumePrefixedPath(LPCSTR name)
{
    return std::strncmp(name, "\\\\?\\", 4) == 0 && std::isalpha(static_cast<unsigned char>(name[4])) &&
           name[5] == ':' && name[6] == '\0';
}

} // namespace

bool IsDriverDevicePath(LPCSTR name)
{
    return name != nullptr && (std::strncmp(name, "\\\\.\\", 4) == 0 || IsVolumePrefixedPath(name));
}

HANDLE OpenDriverDevice(LPCSTR name, DWORD desiredAccess, DWORD flagsAndAttributes)
{
    // The host knows a volume by its device name only.
    std::string deviceName = name;
    if (IsVolumePrefixedPath(name))
        deviceName[2] = '.';
    int s = -1;
    uint32_t handle = 0;
    if (const DWORD error = Connect(deviceName.c_str(), desiredAccess, s, handle)) {
        FailWith(error);
        return INVALID_HANDLE_VALUE;
    }
    std::shared_ptr<CDriverDevice> device;
    try {
        device = std::make_shared<CDriverDevice>(s, handle, (flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0);
    } catch (...) {
        ::close(s);
        FailWith(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    const HANDLE result = InsertHandle(std::move(device));
    if (result == nullptr)
        return INVALID_HANDLE_VALUE;
    SetLastError(ERROR_SUCCESS);
    return result;
}

uint32_t RegisterDriverBuffer(void* address, DWORD length, EDriverBuffer access)
{
    uint32_t buffers = 0;
    for (const SThreadRegistration& registration : tRegistrations)
        buffers += registration.access != EAccess::Event ? 1 : 0;
    if (address == nullptr || buffers >= kMaximumRegistrations || tRegistrations.size() >= kMaximumRegistrations)
        return 0;
    const uint32_t token = (buffers + 1) << 16 | (reinterpret_cast<uintptr_t>(address) & 0xFFFF);
    tRegistrations.push_back({token, access == EDriverBuffer::InOut ? EAccess::InOut : EAccess::In,
                              static_cast<uint8_t*>(address), length, -1});
    return token;
}

uint32_t RegisterDriverEvent(HANDLE event)
{
    const int fd = EventDescriptor(event);
    uint32_t events = 0;
    for (const SThreadRegistration& registration : tRegistrations)
        events += registration.access == EAccess::Event ? 1 : 0;
    if (fd < 0 || events >= kMaximumFds || tRegistrations.size() >= kMaximumRegistrations)
        return 0;
    const uint32_t token = kFirstEventToken + 4 * (events + 1);
    tRegistrations.push_back({token, EAccess::Event, nullptr, 0, fd});
    return token;
}

void ClearDriverRegistrations()
{
    tRegistrations.clear();
}

DWORD OpenVxDHandle(HANDLE event)
{
    // One connection to the host's VWIN32 serves the process's calls; the
    // handles it makes outlive it (the driver closes them). A host that went
    // away since is connected to once more. The connection lasts as long as
    // the process (no reader thread is ended on the way out).
    static std::mutex mutex;
    static auto& vwin32 = *new std::shared_ptr<CDriverDevice>;
    std::lock_guard lock(mutex);
    if (EventDescriptor(event) < 0)
        return 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!vwin32) {
            const HANDLE opened = OpenDriverDevice(kVwin32Name, 0, 0);
            if (opened == INVALID_HANDLE_VALUE)
                return 0;
            vwin32 = ReferenceHandleAs<CDriverDevice>(opened);
            CloseHandle(opened); // the reference keeps the connection
            if (!vwin32)
                return 0;
        }
        if (RegisterDriverEvent(event) == 0)
            return 0;
        uint8_t answer[4] = {};
        DWORD returned = 0;
        if (vwin32->Control(kVwin32OpenVxDHandle, nullptr, 0, answer, sizeof answer, &returned))
            return returned == sizeof answer ? LoadLE32(answer) : 0;
        const bool gone = GetLastError() == ERROR_DEVICE_NOT_CONNECTED;
        vwin32.reset();
        if (!gone)
            return 0;
    }
    return 0;
}

BOOL GetOverlappedResult(HANDLE device, OVERLAPPED* overlapped, LPDWORD transferred, BOOL wait)
{
    std::shared_ptr<CDriverDevice> object = ReferenceHandleAs<CDriverDevice>(device);
    if (!object)
        return FALSE;
    if (overlapped == nullptr)
        return FailWith(ERROR_INVALID_PARAMETER);
    return object->Result(overlapped, transferred, wait);
}

DWORD Win32ErrorFromNtStatus(uint32_t status)
{
    struct SRow {
        uint32_t status;
        DWORD error;
    };
    static constexpr SRow kTable[] = {
        {0x00000000, ERROR_SUCCESS},
        {0x80000005, ERROR_MORE_DATA},               // STATUS_BUFFER_OVERFLOW
        {0x80000011, ERROR_BUSY},                    // STATUS_DEVICE_BUSY
        {0xC0000001, ERROR_GEN_FAILURE},             // STATUS_UNSUCCESSFUL
        {0xC0000005, ERROR_NOACCESS},                // STATUS_ACCESS_VIOLATION
        {0xC0000008, ERROR_INVALID_HANDLE},          // STATUS_INVALID_HANDLE
        {0xC000000D, ERROR_INVALID_PARAMETER},       // STATUS_INVALID_PARAMETER
        {0xC000000E, ERROR_FILE_NOT_FOUND},          // STATUS_NO_SUCH_DEVICE
        {0xC0000010, ERROR_INVALID_FUNCTION},        // STATUS_INVALID_DEVICE_REQUEST
        {0xC0000013, ERROR_NOT_READY},               // STATUS_NO_MEDIA_IN_DEVICE
        {0xC0000022, ERROR_ACCESS_DENIED},           // STATUS_ACCESS_DENIED
        {0xC0000023, ERROR_INSUFFICIENT_BUFFER},     // STATUS_BUFFER_TOO_SMALL
        {0xC0000024, ERROR_INVALID_HANDLE},          // STATUS_OBJECT_TYPE_MISMATCH
        {0xC000002A, ERROR_NOT_LOCKED},              // STATUS_NOT_LOCKED
        {0xC0000034, ERROR_FILE_NOT_FOUND},          // STATUS_OBJECT_NAME_NOT_FOUND
        {0xC0000035, ERROR_ALREADY_EXISTS},          // STATUS_OBJECT_NAME_COLLISION
        {0xC0000061, ERROR_PRIVILEGE_NOT_HELD},      // STATUS_PRIVILEGE_NOT_HELD
        {0xC000009A, ERROR_NO_SYSTEM_RESOURCES},     // STATUS_INSUFFICIENT_RESOURCES
        {0xC000009C, ERROR_CRC},                     // STATUS_DEVICE_DATA_ERROR
        {0xC000009D, ERROR_DEVICE_NOT_CONNECTED},    // STATUS_DEVICE_NOT_CONNECTED
        {0xC00000A2, ERROR_WRITE_PROTECT},           // STATUS_MEDIA_WRITE_PROTECTED
        {0xC00000A3, ERROR_NOT_READY},               // STATUS_DEVICE_NOT_READY
        {0xC00000B5, ERROR_SEM_TIMEOUT},             // STATUS_IO_TIMEOUT
        {0xC00000BB, ERROR_NOT_SUPPORTED},           // STATUS_NOT_SUPPORTED
        {0xC0000106, ERROR_FILENAME_EXCED_RANGE},    // STATUS_NAME_TOO_LONG
        {0xC0000120, ERROR_OPERATION_ABORTED},       // STATUS_CANCELLED
        {0xC000014F, ERROR_UNRECOGNIZED_VOLUME},     // STATUS_UNRECOGNIZED_VOLUME
        {0xC0000185, ERROR_IO_DEVICE},               // STATUS_IO_DEVICE_ERROR
        {0xC000026E, ERROR_NOT_READY},               // STATUS_VOLUME_DISMOUNTED
    };
    for (const SRow& row : kTable) {
        if (row.status == status)
            return row.error;
    }
    if ((status & 0xFFFF0000) == StatusFromWin32Error(0))
        return status & 0xFFFF;
    return ERROR_MR_MID_NOT_FOUND;
}

} // namespace Qvt::Win32
