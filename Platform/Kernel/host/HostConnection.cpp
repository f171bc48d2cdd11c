/*
 * Serves one peer socket of the driver host. A reader thread started in the constructor receives
 * frames, decodes them and dispatches open, close, flush and control requests. Opens live in a
 * handle map of shared SOpenDevice objects, so a device closes when both its handle and every
 * request holding it are gone. Each admitted flush or control request is counted in at the shared
 * CRequestGate and runs on its own worker thread, and all frames go out through Send under one
 * mutex. The destructor stops reading, joins the reader and then every worker before it closes
 * devices, ends the process and closes the socket.
 */
#include "Platform/Kernel/host/HostConnection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "Platform/Kernel/UserEvent.h"
#include "Platform/Kernel/UserMemory.h"

namespace Nt::Host {
namespace {

using namespace Qvt::Win32::Wire;

constexpr NTSTATUS STATUS_DEVICE_NOT_CONNECTED = MakeStatus(0xC000009D);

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
    // Every true return must be matched by exactly one Leave, or CloseAndDrain never returns.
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
    // Closing first means no new Enter can succeed while this waits for the running count to reach
    // zero.
    mClosed = true;
    mIdle.wait(lock, [&] { return mRunning == 0; });
}

// An open of the device; closed when the last request that uses it ends.
struct CHostConnection::SOpenDevice {
    explicit SOpenDevice(PFILE_OBJECT file) : file(file) {}
    ~SOpenDevice() { CloseDevice(file); }
    // Copying is deleted so that CloseDevice runs once for each file.
    SOpenDevice(const SOpenDevice&) = delete;
    SOpenDevice& operator=(const SOpenDevice&) = delete;

    PFILE_OBJECT file;
};

CHostConnection::CHostConnection(int socket, const SCredentials& credentials, CRequestGate& gate)
    : mSocket(socket), mProcessId(CreateProcess(credentials)), mGate(gate)
{
    // Started in the body, so the reader sees every member already constructed.
    mReader = std::thread([this] { Read(); });
}

CHostConnection::~CHostConnection()
{
    // The read shutdown ends the reader's receive loop. Workers are joined only after the reader,
    // because only the reader adds to mWorkers.
    Shutdown();
    mReader.join();
    ReapWorkers(true);
    {
        std::lock_guard lock(mDevicesMutex);
        // Every worker has been joined by now, so clearing the map drops the last references and
        // closes every device that is still open.
        mDevices.clear();
    }
    // The socket is closed last, so no worker can send on a descriptor number that has been
    // reused.
    ExitProcess(mProcessId);
    ::close(mSocket);
}

void CHostConnection::Shutdown()
{
    ::shutdown(mSocket, SHUT_RD);
}

void CHostConnection::Read()
{
    SReceivedFrame frame;
    for (;;) {
        const EReceive received = ReceiveFrame(mSocket, frame);
        if (received == EReceive::Closed)
            break;
        if (received == EReceive::Malformed || !Handle(frame)) {
            // Only the frame's kind, never its bytes.
            std::fprintf(stderr, "qvtarken: a malformed frame (type %u) ends a connection\n",
                         static_cast<unsigned>(frame.header.type));
            break;
        }
        // Joins workers that have finished, so ended threads do not pile up while the connection
        // lasts.
        ReapWorkers(false);
    }
    {
        std::lock_guard lock(mSendMutex);
        // Set under the send mutex, so any reply a worker sends after this point is dropped.
        mPeerGone = true;
    }
    // The peer learns at once; requests still running end unanswered.
    ::shutdown(mSocket, SHUT_RDWR);
    mEnded = true;
}

bool CHostConnection::Handle(SReceivedFrame& frame)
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
        Flush(frame.header.requestId, handle);
        return true;
    }
    case eFrame_Ioctl: {
        SIoctl ioctl;
        const bool decoded = DecodeIoctl(payload, length, frame.header.fdCount, ioctl);
        // The decoded request holds its own copy, so the raw payload is wiped at once. The
        // descriptors are moved out, which leaves frame.fds empty.
        Wipe(frame.payload);
        if (!decoded)
            return false;
        Control(frame.header.requestId, std::move(ioctl), std::exchange(frame.fds, {}));
        return true;
    }
    default:
        return false; // the host's own frames never come from a peer
    }
}

void CHostConnection::Open(uint32_t requestId, const SOpen& open)
{
    // rfind at position 0 tests for the prefix. A name that is only the prefix ("\\.\") names no
    // device.
    if (open.name.rfind("\\\\.\\", 0) != 0 || open.name.size() == 4) {
        Reply(requestId, STATUS_OBJECT_NAME_NOT_FOUND, 0);
        return;
    }
    PFILE_OBJECT file = nullptr;
    const NTSTATUS status = OpenDevice(KernelName(open.name).c_str(), open.desiredAccess, mProcessId, &file);
    if (!NT_SUCCESS(status)) {
        Reply(requestId, static_cast<uint32_t>(status), 0);
        return;
    }
    auto device = std::make_shared<SOpenDevice>(file);
    uint32_t handle;
    {
        std::lock_guard lock(mDevicesMutex);
        // Handles go 4, 8, 12 and so on, so 0 is never handed out.
        mLastHandle += 4;
        handle = mLastHandle;
        mDevices.emplace(handle, std::move(device));
    }
    Reply(requestId, STATUS_SUCCESS, handle);
}

void CHostConnection::Close(uint32_t requestId, uint32_t handle)
{
    // Released when this function returns, after the reply has been sent. If a running request
    // still holds the device, it closes when that request ends.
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
    // The handle is checked before the gate, so an unknown handle is never counted in and needs no
    // Leave.
    NTSTATUS refusal = STATUS_SUCCESS;
    if (!device)
        refusal = STATUS_INVALID_HANDLE;
    else if (!mGate.Enter())
        refusal = STATUS_DEVICE_NOT_CONNECTED;
    if (NT_SUCCESS(refusal))
        return device;
    // The descriptors are closed here because no worker will run to take them.
    for (int fd : fds)
        ::close(fd);
    Reply(requestId, static_cast<uint32_t>(refusal), 0);
    return nullptr;
}

void CHostConnection::RunOnWorker(std::function<void()> work)
{
    // A std::list keeps this reference valid while later workers are added. The element is erased
    // only after ReapWorkers has joined its thread.
    SWorker& worker = mWorkers.emplace_back();
    worker.thread = std::thread([this, work = std::move(work), &worker] {
        work();
        mGate.Leave();
        // Set after Leave, so a reaped worker has always left the gate.
        worker.done = true;
    });
}

void CHostConnection::Control(uint32_t requestId, SIoctl ioctl, std::vector<int> fds)
{
    std::shared_ptr<SOpenDevice> device = Admit(requestId, ioctl.handle, fds);
    if (!device)
        return;
    // The closure is mutable so that RunControl can take its descriptors and registration by
    // reference.
    RunOnWorker([this, requestId, device = std::move(device), ioctl = std::move(ioctl), fds = std::move(fds)]() mutable {
        RunControl(requestId, std::move(device), ioctl, fds);
    });
}

void CHostConnection::Flush(uint32_t requestId, uint32_t handle)
{
    std::vector<int> noFds;
    std::shared_ptr<SOpenDevice> device = Admit(requestId, handle, noFds);
    if (!device)
        return;
    RunOnWorker([this, requestId, device = std::move(device)] {
        Reply(requestId, static_cast<uint32_t>(FlushBuffers(device->file)), 0);
    });
}

void CHostConnection::RunControl(uint32_t requestId, std::shared_ptr<SOpenDevice> device, SIoctl& ioctl,
                                 std::vector<int>& fds)
{
    CUserBufferTable table;
    std::vector<HANDLE> events;
    NTSTATUS status = STATUS_SUCCESS;
    size_t nextFd = 0;
    // Event registrations use the descriptors in order, one each. A failed registration does not
    // stop the loop, and the status stays STATUS_INVALID_PARAMETER.
    for (SRegistration& buffer : ioctl.buffers) {
        if (buffer.access == EAccess::Event) {
            const HANDLE handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(buffer.token));
            if (!InsertEventHandleAs(mProcessId, handle, fds[nextFd++]))
                status = STATUS_INVALID_PARAMETER;
            else
                events.push_back(handle);
        } else if (!table.Insert(buffer.token, buffer.content.data(), static_cast<ULONG>(buffer.content.size()))) {
            status = STATUS_INVALID_PARAMETER;
        }
    }
    // Every descriptor is closed here, whether its registration succeeded or not.
    for (int fd : fds)
        ::close(fd);

    SReply reply;
    if (NT_SUCCESS(status)) {
        // Sized to the room the peer asked for, then cut down to what the driver returned. If a
        // registration failed, the driver is never called and the reply carries no output.
        reply.output.resize(ioctl.outputLength);
        ULONG returned = 0;
        // Sends a pending notice for this request when the driver reports it pending, before the
        // final reply.
        const std::function<void()> onPending = [this, requestId] { Send(EncodePending(requestId)); };
        status = DeviceIoControl(device->file, ioctl.controlCode, ioctl.input.data(),
                                 static_cast<ULONG>(ioctl.input.size()), reply.output.data(), ioctl.outputLength,
                                 &returned, &table, UserMode, &onPending);
        reply.output.resize(returned);
        reply.information = returned;
    }
    // The driver keeps its own reference to an event it took.
    for (HANDLE handle : events)
        CloseProcessHandle(mProcessId, handle);
    reply.status = static_cast<uint32_t>(status);
    if (NT_SUCCESS(status)) {
        // Only InOut buffers travel back, and only on success.
        for (SRegistration& buffer : ioctl.buffers) {
            if (buffer.access == EAccess::InOut)
                reply.buffers.push_back(std::move(buffer));
        }
    }
    Wipe(ioctl.input);
    // Encoded before the buffers are wiped, because the frame copies their contents. Every copy,
    // the frame included, is wiped once it has been used.
    std::vector<uint8_t> frame = EncodeReply(requestId, reply);
    for (SRegistration& buffer : ioctl.buffers)
        Wipe(buffer.content);
    for (SRegistration& buffer : reply.buffers)
        Wipe(buffer.content);
    Wipe(reply.output);
    Send(frame);
    Wipe(frame);
}

void CHostConnection::Send(const std::vector<uint8_t>& frame)
{
    std::lock_guard lock(mSendMutex);
    // The first failed send marks the peer gone, so every later frame is dropped.
    if (!mPeerGone && !SendFrame(mSocket, frame))
        mPeerGone = true;
}

// A reply with no output or buffers. Open puts the new handle in `information`; every other caller
// passes 0.
void CHostConnection::Reply(uint32_t requestId, uint32_t status, uint32_t information)
{
    SReply reply;
    reply.status = status;
    reply.information = information;
    Send(EncodeReply(requestId, reply));
}

void CHostConnection::ReapWorkers(bool all)
{
    for (auto it = mWorkers.begin(); it != mWorkers.end();) {
        // With `all`, this blocks until running workers end. Otherwise it joins only those already
        // done.
        if (all || it->done) {
            it->thread.join();
            it = mWorkers.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace Nt::Host
