#include "Platform/Host/HostConnection.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

#include "Platform/Kernel/Dispatcher.h"
#include "Platform/Kernel/UserEvent.h"
#include "Platform/Kernel/UserMemory.h"
#include "Platform/Log/SystemLog.h"
#include "Platform/Posix/SecretMemory.h"
#include "Platform/Posix/SharedMemoryFile.h"

namespace Nt::Host {
namespace {

using namespace Qvt::Win32::Wire;

constexpr NTSTATUS STATUS_DEVICE_NOT_CONNECTED = MakeStatus(0xC000009D);

// The most a control request answers beyond its own bytes: one transfer of
// the largest any unit takes (the driver's adapter takes 128 KiB) with the
// records around it. A request that names a larger output gets this much
// room: no device here writes further, and a peer cannot make the host hold
// memory by the length it names.
constexpr uint32_t kLargestTransfer = 256u << 10;

ULONG OutputRoom(const SIoctl& ioctl)
{
    return static_cast<ULONG>(std::min<uint64_t>(ioctl.outputLength, ioctl.input.size() + uint64_t{kLargestTransfer}));
}

// "\\.\NAME" as the object manager names it: "\??\NAME".
std::u16string KernelName(const std::string& name)
{
    std::u16string kernel = u"\\??\\";
    for (size_t i = 4; i < name.size(); ++i)
        kernel.push_back(static_cast<unsigned char>(name[i]));
    return kernel;
}

} // namespace

bool CRequestGate::Enter()
{
    std::lock_guard lock(mMutex);
    if (mClosed)
        return false;
    ++mRunning;
    return true;
}

void CRequestGate::Leave()
{
    std::lock_guard lock(mMutex);
    if (--mRunning == 0)
        mIdle.notify_all();
}

void CRequestGate::CloseAndDrain()
{
    std::unique_lock lock(mMutex);
    mClosed = true;
    mIdle.wait(lock, [&] { return mRunning == 0; });
}

bool CRequestGate::CloseAndDrainFor(std::chrono::milliseconds patience)
{
    std::unique_lock lock(mMutex);
    mClosed = true;
    return mIdle.wait_for(lock, patience, [&] { return mRunning == 0; });
}

bool CRequestGate::HoldForUser(uint32_t uid, size_t bytes, const std::atomic<bool>& givenUp)
{
    std::unique_lock lock(mMutex);
    mUserRoom.wait(lock, [&] {
        const auto held = mUserHeld.find(uid);
        return givenUp.load() || held == mUserHeld.end() || held->second + bytes <= kUserHeldBytes;
    });
    if (givenUp.load())
        return false;
    mUserHeld[uid] += bytes;
    return true;
}

void CRequestGate::LetGoForUser(uint32_t uid, size_t bytes)
{
    {
        std::lock_guard lock(mMutex);
        const auto held = mUserHeld.find(uid);
        if (held == mUserHeld.end())
            return;
        held->second -= std::min(held->second, bytes);
        if (held->second == 0)
            mUserHeld.erase(held);
    }
    mUserRoom.notify_all();
}

void CRequestGate::WakeHolders()
{
    {
        std::lock_guard lock(mMutex);
    }
    mUserRoom.notify_all();
}

// A peer's memory file, mapped; unmapped when the connection and every
// request that names it are done with it.
struct CHostConnection::SSharedMemory {
    SSharedMemory(uint8_t* base, uint32_t size) : base(base), size(size) {}
    ~SSharedMemory() { ::munmap(base, size); }
    SSharedMemory(const SSharedMemory&) = delete;
    SSharedMemory& operator=(const SSharedMemory&) = delete;

    uint8_t* const base;
    const uint32_t size;
};

// An open of the device (through the I/O manager, or the front end's);
// closed when the last request that uses it ends.
struct CHostConnection::SOpenDevice {
    explicit SOpenDevice(PFILE_OBJECT file) : file(file) {}
    SOpenDevice(CHostFrontEnd* frontEnd, uint32_t id) : frontEnd(frontEnd), id(id) {}
    ~SOpenDevice()
    {
        if (frontEnd != nullptr)
            frontEnd->Close(id);
        else
            CloseDevice(file);
    }
    SOpenDevice(const SOpenDevice&) = delete;
    SOpenDevice& operator=(const SOpenDevice&) = delete;

    PFILE_OBJECT file = nullptr;
    CHostFrontEnd* frontEnd = nullptr;
    uint32_t id = 0;
};

CHostConnection::CHostConnection(int socket, const SCredentials& credentials, CRequestGate& gate,
                                 uint32_t requestsInFlight, int wake, CHostFrontEnd* frontEnd)
    : mSocket(socket),
      mProcessId(CreateProcess(credentials)),
      mUid(credentials.uid),
      mGate(gate),
      mRequestsInFlight(std::max<uint32_t>(requestsInFlight, 1)),
      mWake(wake),
      mFrontEnd(frontEnd)
{
    try {
        mReader = std::thread([this] { Serve(nullptr); });
    } catch (const std::system_error&) {
        // No thread to spare: the connection ends before it began.
        ReaderStopped();
    }
}

CHostConnection::~CHostConnection()
{
    Shutdown();
    {
        // Until then a thread may read, and reading makes and reaps
        // threads.
        std::unique_lock lock(mSlotsMutex);
        mSlotFreed.wait(lock, [&] { return mReaderDone && mRunning == 0; });
    }
    if (mReader.joinable())
        mReader.join();
    ReapWorkers(true);
    {
        std::lock_guard lock(mDevicesMutex);
        mDevices.clear();
    }
    ExitProcess(mProcessId);
    ::close(mSocket);
}

void CHostConnection::Shutdown()
{
    {
        std::lock_guard lock(mSlotsMutex);
        mShutdown = true;
    }
    mStopping = true;
    mGate.WakeHolders();
    mSlotFreed.notify_all();
    ::shutdown(mSocket, SHUT_RD);
}

void CHostConnection::Disconnect()
{
    Shutdown();
    // A send blocked on a peer that reads nothing returns now (it holds the
    // send lock meanwhile), and no further one starts.
    ::shutdown(mSocket, SHUT_RDWR);
    std::lock_guard lock(mSendMutex);
    mPeerGone = true;
}

bool CHostConnection::WaitForSlot()
{
    // A peer that sends requests and reads no replies holds no more than
    // this (and the frame read last) of the host's memory: its next frame
    // waits until a request in flight has ended.
    constexpr size_t kHeldBytesBound = 16u << 20;
    std::unique_lock lock(mSlotsMutex);
    mSlotFreed.wait(lock, [&] {
        return mShutdown || (mRunning < mRequestsInFlight && mHeldBytes < kHeldBytesBound);
    });
    return !mShutdown;
}

void CHostConnection::RequestEnded(size_t bytes, size_t userBytes)
{
    mGate.LetGoForUser(mUid, userBytes);
    bool ended = false;
    {
        std::lock_guard lock(mSlotsMutex);
        --mRunning;
        mHeldBytes -= bytes;
        ended = mReaderDone && mRunning == 0;
        mSlotFreed.notify_all();
    }
    if (ended)
        End();
}

void CHostConnection::ReaderStopped()
{
    bool ended = false;
    {
        std::lock_guard lock(mSlotsMutex);
        mReaderDone = true;
        ended = mRunning == 0;
        mSlotFreed.notify_all();
    }
    // Idle threads end with the reading.
    mReadingOffered.notify_all();
    if (ended)
        End();
}

void CHostConnection::End()
{
    // Once Ended() is true the host may destroy the connection: the wake
    // descriptor is read before.
    const int wake = mWake;
    mEnded = true;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake, &byte, 1);
}

void CHostConnection::Serve(SWorker* worker)
{
    // What the connection's requests cause to be logged counts as its
    // user's lines.
    const Qvt::Log::CUserLogScope user(mUid);
    while (ReadFrames() && AwaitReading()) {
    }
    // The frames it read (a mount's key among them) passed through its
    // stack.
    ::Qvt::Posix::WipeStackBelow();
    if (worker != nullptr)
        worker->done = true;
}

bool CHostConnection::ReadFrames()
{
    SReceivedFrame frame;
    while (WaitForSlot()) {
        // A long frame's bytes count within its user's bound before more
        // than its first step of them is read, and until its request has
        // ended.
        size_t held = 0;
        const EReceive received = ReceiveFrame(mSocket, frame, [&](uint32_t length) {
            if (!mGate.HoldForUser(mUid, length, mStopping))
                return false;
            held = length;
            return true;
        });
        if (received == EReceive::Closed)
            break;
        SRun run{this};
        run.bytes = frame.payload.size();
        run.userBytes = held;
        const bool handled = received == EReceive::Frame && Handle(frame, run);
        // A request that runs lets go of them when it ends.
        if (!run.ran)
            mGate.LetGoForUser(mUid, held);
        if (!handled) {
            // Only the frame's kind, never its bytes.
            std::fprintf(stderr, "qvtarken: a malformed frame (type %u) ends a connection\n",
                         static_cast<unsigned>(frame.header.type));
            break;
        }
        if (run.ran) {
            // What the request brought is gone (wiped) before its slot
            // frees, and so are the copies its work left on the stack.
            ::Qvt::Posix::WipeStackBelow();
            mGate.Leave();
            RequestEnded(run.bytes, run.userBytes);
            if (run.handedOn && !TakeReadingBack())
                return true;
        }
        ReapWorkers(false);
    }
    {
        std::lock_guard lock(mSendMutex);
        mPeerGone = true;
    }
    // The peer learns at once; requests still running end unanswered.
    ::shutdown(mSocket, SHUT_RDWR);
    ReaderStopped();
    return false;
}

bool CHostConnection::AwaitReading()
{
    // Long enough that the next request that waits finds the thread, short
    // enough that idle connections hold no threads for long.
    constexpr std::chrono::seconds kIdleLife{2};
    std::unique_lock lock(mSlotsMutex);
    // The thread counts as spare since its request answered (Run): it
    // stays so until it takes the reading or goes.
    const bool handed = mReadingOffered.wait_for(lock, kIdleLife, [&] { return mReadingFree || mReaderDone; });
    --mSpareThreads;
    return handed && std::exchange(mReadingFree, false);
}

void CHostConnection::HandReadingOn()
{
    {
        std::lock_guard lock(mSlotsMutex);
        if (mSpareThreads != 0) {
            mReadingFree = true;
            mReadingOffered.notify_one();
            return;
        }
    }
    // No thread is spare: a new one reads at once. It may read, run and end
    // before its handle is stored here, so the list stays locked until the
    // handle is in place; whoever reaps next then finds it joinable.
    {
        std::lock_guard workers(mWorkersMutex);
        SWorker& worker = mWorkers.emplace_back();
        try {
            worker.thread = std::thread([this, &worker] { Serve(&worker); });
            return;
        } catch (const std::system_error&) {
            mWorkers.pop_back();
        }
    }
    // No thread to spare: the next frame waits until this request has
    // ended and its thread takes the reading back.
    std::lock_guard lock(mSlotsMutex);
    mReadingFree = true;
}

bool CHostConnection::TakeReadingBack()
{
    std::lock_guard lock(mSlotsMutex);
    if (!std::exchange(mReadingFree, false))
        return false;
    --mSpareThreads;
    return true;
}

bool CHostConnection::Handle(SReceivedFrame& frame, SRun& run)
{
    const uint8_t* payload = frame.payload.data();
    const size_t length = frame.payload.size();
    switch (frame.header.type) {
    case eFrame_Open: {
        SOpen open;
        if (!DecodeOpen(payload, length, open))
            return false;
        Open(frame.header.requestId, open);
        return true;
    }
    case eFrame_Close: {
        uint32_t handle = 0;
        if (!DecodeClose(payload, length, handle))
            return false;
        Close(frame.header.requestId, handle);
        return true;
    }
    case eFrame_Flush: {
        uint32_t handle = 0;
        if (!DecodeFlush(payload, length, handle))
            return false;
        Flush(frame.header.requestId, handle, run);
        return true;
    }
    case eFrame_Share: {
        SShare share;
        if (!DecodeShare(payload, length, frame.header.fdCount, share))
            return false;
        Share(frame.header.requestId, share, std::exchange(frame.fds, {}).front());
        return true;
    }
    case eFrame_Ioctl: {
        SIoctl ioctl;
        const bool decoded = DecodeIoctl(payload, length, frame.header.fdCount, ioctl);
        // The request holds its own copy from here on: the frame's goes.
        Wipe(frame.payload);
        std::vector<uint8_t>().swap(frame.payload);
        if (!decoded)
            return false;
        Control(frame.header.requestId, std::move(ioctl), std::exchange(frame.fds, {}), run);
        return true;
    }
    default:
        return false; // the host's own frames never come from a peer
    }
}

void CHostConnection::Open(uint32_t requestId, const SOpen& open)
{
    if (open.name.rfind("\\\\.\\", 0) != 0 || open.name.size() == 4) {
        Reply(requestId, STATUS_OBJECT_NAME_NOT_FOUND, 0);
        return;
    }
    std::shared_ptr<SOpenDevice> device;
    NTSTATUS status;
    if (mFrontEnd != nullptr) {
        uint32_t id = 0;
        status = mFrontEnd->Open(open, id);
        if (NT_SUCCESS(status))
            device = std::make_shared<SOpenDevice>(mFrontEnd, id);
    } else {
        PFILE_OBJECT file = nullptr;
        status = OpenDevice(KernelName(open.name).c_str(), open.desiredAccess, mProcessId, &file);
        if (NT_SUCCESS(status))
            device = std::make_shared<SOpenDevice>(file);
    }
    if (!device) {
        Reply(requestId, static_cast<uint32_t>(status), 0);
        return;
    }
    uint32_t handle;
    {
        std::lock_guard lock(mDevicesMutex);
        mLastHandle += 4;
        handle = mLastHandle;
        mDevices.emplace(handle, std::move(device));
    }
    Reply(requestId, STATUS_SUCCESS, handle);
}

void CHostConnection::Close(uint32_t requestId, uint32_t handle)
{
    std::shared_ptr<SOpenDevice> device; // closed outside the lock
    {
        std::lock_guard lock(mDevicesMutex);
        const auto found = mDevices.find(handle);
        if (found != mDevices.end()) {
            device = std::move(found->second);
            mDevices.erase(found);
        }
    }
    Reply(requestId, device ? STATUS_SUCCESS : static_cast<uint32_t>(STATUS_INVALID_HANDLE), 0);
}

void CHostConnection::Share(uint32_t requestId, const SShare& share, int fd)
{
    uint8_t* base = nullptr;
    if (mShares.size() < kMaximumShares && mShares.count(share.share) == 0)
        base = Qvt::Posix::MapPeerShare(fd, share.size, mUid);
    ::close(fd);
    if (base == nullptr) {
        Reply(requestId, static_cast<uint32_t>(STATUS_INVALID_PARAMETER), 0);
        return;
    }
    mShares.emplace(share.share, std::make_shared<SSharedMemory>(base, share.size));
    Reply(requestId, STATUS_SUCCESS, 0);
}

std::shared_ptr<CHostConnection::SOpenDevice> CHostConnection::Admit(uint32_t requestId, uint32_t handle,
                                                                     std::vector<int>& fds)
{
    std::shared_ptr<SOpenDevice> device;
    {
        std::lock_guard lock(mDevicesMutex);
        const auto found = mDevices.find(handle);
        if (found != mDevices.end())
            device = found->second;
    }
    NTSTATUS refusal = STATUS_SUCCESS;
    if (!device)
        refusal = STATUS_INVALID_HANDLE;
    else if (!mGate.Enter())
        refusal = STATUS_DEVICE_NOT_CONNECTED;
    if (NT_SUCCESS(refusal))
        return device;
    for (int fd : std::exchange(fds, {}))
        ::close(fd);
    Reply(requestId, static_cast<uint32_t>(refusal), 0);
    return nullptr;
}

void CHostConnection::Run(SRun& run, const std::function<void()>& work, bool handOnFirst)
{
    {
        std::lock_guard lock(mSlotsMutex);
        ++mRunning;
        mHeldBytes += run.bytes;
    }
    run.ran = true;
    if (handOnFirst) {
        HandReadingOn();
        run.handedOn = true;
        work();
    } else {
        const Nt::Host::CBeforeBlocking beforeWaiting(
            [](void* context) {
                SRun& waiting = *static_cast<SRun*>(context);
                waiting.connection->HandReadingOn();
                waiting.handedOn = true;
            },
            &run);
        work();
    }
    if (run.handedOn) {
        // Answered: the thread is spare from here on, so that a request
        // that waits meanwhile hands the reading to it instead of to a new
        // thread (a client that sends its next request on the answer finds
        // this thread still wiping what the last one left).
        std::lock_guard lock(mSlotsMutex);
        ++mSpareThreads;
    }
}

// A control request on its way to the driver. Its descriptors close and its
// bytes (keys among them) are wiped however it ends: run or refused.
struct CHostConnection::SControlWork {
    SControlWork(SIoctl ioctl, std::vector<int> fds) : ioctl(std::move(ioctl)), fds(std::move(fds)) {}
    SControlWork(const SControlWork&) = delete;
    SControlWork& operator=(const SControlWork&) = delete;
    ~SControlWork()
    {
        for (int fd : fds)
            ::close(fd);
        Wipe(ioctl.input);
        for (SRegistration& buffer : ioctl.buffers)
            Wipe(buffer.content);
    }

    // Where each shared buffer of the request lies (null for the others).
    uint8_t* Place(size_t index) const { return places.empty() ? nullptr : places[index]; }

    SIoctl ioctl;
    std::vector<int> fds;
    // The memory the request's shared buffers lie in, held while it runs.
    std::vector<std::shared_ptr<const SSharedMemory>> shares;
    std::vector<uint8_t*> places;
};

void CHostConnection::Control(uint32_t requestId, SIoctl ioctl, std::vector<int> fds, SRun& run)
{
    auto work = std::make_unique<SControlWork>(std::move(ioctl), std::move(fds));
    // A shared buffer must lie in a share of this connection's peer.
    for (size_t i = 0; i < work->ioctl.buffers.size(); ++i) {
        const SRegistration& buffer = work->ioctl.buffers[i];
        if (!IsShared(buffer.access))
            continue;
        const auto found = mShares.find(buffer.share);
        if (found == mShares.end() || !Qvt::Posix::LiesInShare(found->second->size, buffer.offset, buffer.length)) {
            Reply(requestId, static_cast<uint32_t>(STATUS_INVALID_PARAMETER), 0);
            return; // the work closes the descriptors
        }
        work->places.resize(work->ioctl.buffers.size());
        work->places[i] = found->second->base + buffer.offset;
        work->shares.push_back(found->second);
    }
    std::shared_ptr<SOpenDevice> device = Admit(requestId, work->ioctl.handle, work->fds);
    if (!device)
        return;
    // The front end's road may wait outside the kernel: the reading goes
    // on before it starts.
    Run(run, [&] { RunControl(requestId, *device, *work); }, device->frontEnd != nullptr);
}

void CHostConnection::Flush(uint32_t requestId, uint32_t handle, SRun& run)
{
    std::vector<int> noFds;
    std::shared_ptr<SOpenDevice> device = Admit(requestId, handle, noFds);
    if (!device)
        return;
    Run(
        run,
        [&] {
            const NTSTATUS status =
                device->frontEnd != nullptr ? device->frontEnd->Flush(device->id) : FlushBuffers(device->file);
            Reply(requestId, static_cast<uint32_t>(status), 0);
        },
        device->frontEnd != nullptr);
}

void CHostConnection::RunControl(uint32_t requestId, const SOpenDevice& device, SControlWork& work)
{
    SIoctl& ioctl = work.ioctl;
    if (device.frontEnd != nullptr) {
        // The front end takes buffers with their content: a shared one goes
        // to it as a copy, and what it answers for it goes back in place.
        for (size_t i = 0; i < ioctl.buffers.size(); ++i) {
            SRegistration& buffer = ioctl.buffers[i];
            if (IsShared(buffer.access)) {
                buffer.content.assign(work.Place(i), work.Place(i) + buffer.length);
                buffer.access = buffer.access == EAccess::SharedIn ? EAccess::In : EAccess::InOut;
            }
        }
        SReply reply = device.frontEnd->Control(device.id, ioctl, work.fds, OutputRoom(ioctl),
                                                [this, requestId] { Send(EncodePending(requestId)); });
        for (size_t i = 0; i < ioctl.buffers.size(); ++i) {
            const SRegistration& buffer = ioctl.buffers[i];
            std::erase_if(reply.buffers, [&](SRegistration& answered) {
                if (work.Place(i) == nullptr || answered.token != buffer.token)
                    return false;
                const size_t length = std::min<size_t>(answered.content.size(), buffer.length);
                std::memcpy(work.Place(i), answered.content.data(), length);
                Wipe(answered.content);
                return true;
            });
        }
        SendReply(requestId, reply);
        return;
    }
    CUserBufferTable table;
    std::vector<HANDLE> events;
    NTSTATUS status = STATUS_SUCCESS;
    size_t nextFd = 0;
    for (size_t i = 0; i < ioctl.buffers.size(); ++i) {
        SRegistration& buffer = ioctl.buffers[i];
        if (buffer.access == EAccess::Event) {
            const HANDLE handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(buffer.token));
            if (!InsertEventHandleAs(mProcessId, handle, work.fds[nextFd++]))
                status = STATUS_INVALID_PARAMETER;
            else
                events.push_back(handle);
            continue;
        }
        // The driver works in a shared buffer where it lies.
        const bool inserted = IsShared(buffer.access)
                                  ? table.Insert(buffer.token, work.Place(i), buffer.length)
                                  : table.Insert(buffer.token, buffer.content.data(),
                                                 static_cast<ULONG>(buffer.content.size()));
        if (!inserted)
            status = STATUS_INVALID_PARAMETER;
    }
    for (int fd : std::exchange(work.fds, {}))
        ::close(fd);

    SReply reply;
    if (NT_SUCCESS(status)) {
        const ULONG outputLength = OutputRoom(ioctl);
        reply.output.resize(outputLength);
        ULONG returned = 0;
        // Only a caller with an OVERLAPPED can see that its request is
        // pending; any other waits for the answer alone, and a PENDING frame
        // would only wake it once more.
        const std::function<void()> onPending = [this, requestId] { Send(EncodePending(requestId)); };
        const bool overlapped = (ioctl.flags & eIoctl_Overlapped) != 0;
        status = DeviceIoControl(device.file, ioctl.controlCode, ioctl.input.data(),
                                 static_cast<ULONG>(ioctl.input.size()), reply.output.data(), outputLength, &returned,
                                 &table, UserMode, overlapped ? &onPending : nullptr);
        reply.output.resize(returned);
        reply.information = returned;
    }
    // The driver keeps its own reference to an event it took.
    for (HANDLE handle : events)
        CloseProcessHandle(mProcessId, handle);
    if (!NT_SUCCESS(status))
        Qvt::Log::LogLine(Qvt::Log::ELevel::Warning, "uid %u: device control 0x%08X failed with NT status 0x%08X",
                          Uid(), ioctl.controlCode, static_cast<unsigned>(status));
    reply.status = static_cast<uint32_t>(status);
    if (NT_SUCCESS(status)) {
        for (SRegistration& buffer : ioctl.buffers) {
            if (buffer.access == EAccess::InOut)
                reply.buffers.push_back(std::move(buffer));
        }
    }
    SendReply(requestId, reply);
}

void CHostConnection::SendReply(uint32_t requestId, SReply& reply)
{
    std::vector<uint8_t> frame = EncodeReply(requestId, reply);
    // Only the frame waits for the peer to read it.
    for (SRegistration& buffer : reply.buffers) {
        Wipe(buffer.content);
        std::vector<uint8_t>().swap(buffer.content);
    }
    Wipe(reply.output);
    std::vector<uint8_t>().swap(reply.output);
    Send(frame);
    Wipe(frame);
}

void CHostConnection::Send(const std::vector<uint8_t>& frame)
{
    std::lock_guard lock(mSendMutex);
    if (!mPeerGone && !SendFrame(mSocket, frame))
        mPeerGone = true;
}

void CHostConnection::Reply(uint32_t requestId, uint32_t status, uint32_t information)
{
    SReply reply;
    reply.status = status;
    reply.information = information;
    Send(EncodeReply(requestId, reply));
}

void CHostConnection::ReapWorkers(bool all)
{
    // The ended workers leave the list under its lock and are joined
    // outside it, so a thread being handed the reading never waits on a join.
    std::list<SWorker> ended;
    {
        std::lock_guard workers(mWorkersMutex);
        for (auto it = mWorkers.begin(); it != mWorkers.end();) {
            const auto next = std::next(it);
            if (all || it->done)
                ended.splice(ended.end(), mWorkers, it);
            it = next;
        }
    }
    for (SWorker& worker : ended)
        worker.thread.join();
}

} // namespace Nt::Host
