/*
 * Serves a peer's opens, closes and device-control calls on two devices, the SCSI port VxD and
 * VWIN32, by turning them into calls as VWIN32 would deliver them. Open records each handle number
 * with its device kind under mMutex, and Control looks the kind up and routes the call. Port calls
 * become DIOCPARAMETERS sent through SendDeviceIoControl, with the peer's registered buffers
 * placed at their tokens' page offsets, and a pending overlapped call is awaited. VWIN32 calls
 * either run a DOS IOCTL through interrupt 21h or make ring-0 handles of passed eventfds.
 */
#include "Platform/Win9x/host/Vwin32FrontEnd.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "Base/LittleEndian.h"
#include "Platform/Kernel/UserMemory.h"
#include "Platform/Win9x/Ring0Lock.h"
#include "Platform/Win9x/Vmm.h"
#include "Platform/Win9x/VxdHost.h"

namespace W9x::Host {
namespace {

using namespace ::Qvt::Win32::Wire;

// 50 is a DOS error that StatusOf maps to a status, and kAnswerPending is the control procedure's
// answer for a call left to complete later.
constexpr uint32_t kErrorNotSupported = 50;
constexpr uint32_t kAnswerPending = 0xFFFFFFFF;
constexpr uint32_t kVwin32DosIoctl = 1;

// A call of the port's control procedure that names no buffer.
uint32_t CallPort(uint32_t code)
{
    DIOCPARAMETERS parameters{};
    parameters.dwIoControlCode = code;
    return SendDeviceIoControl(parameters).eax;
}

// 0 is success; any other answer is taken as a Win32 error and mapped through
// StatusFromWin32Error.
Nt::NTSTATUS StatusOf(uint32_t answer)
{
    return answer == 0 ? Nt::STATUS_SUCCESS : static_cast<Nt::NTSTATUS>(StatusFromWin32Error(answer));
}

// A reply with only its status set; information, output and buffers keep their defaults.
SReply Answer(Nt::NTSTATUS status)
{
    SReply reply;
    reply.status = static_cast<uint32_t>(status);
    return reply;
}

// A peer's buffer in host memory at the offset in its page that its token
// names; wiped when it goes (a mount's key is one).
class CPlacedBuffer {
public:
    // The backing is one page longer than the content, so the data can start at any offset in a
    // page. With mask M, data starts (token - base) & M bytes in, which gives its address the same
    // page offset as the token: with a token offset of 0x234 and a base offset of 0x100, data
    // starts 0x134 bytes in. Each call replaces the earlier placement.
    uint8_t* Place(uint32_t token, const std::vector<uint8_t>& content)
    {
        constexpr uintptr_t kPageMask = (uintptr_t{1} << kPageShift) - 1;
        mBacking.resize(content.size() + kPageMask + 1);
        const uintptr_t base = reinterpret_cast<uintptr_t>(mBacking.data());
        mData = mBacking.data() + ((token - base) & kPageMask);
        std::copy(content.begin(), content.end(), mData);
        return mData;
    }
    // Copies exactly content.size() bytes back, the size Place copied in.
    void CopyBack(std::vector<uint8_t>& content) const { std::copy(mData, mData + content.size(), content.begin()); }
    // Runs on every return of PortControl, early ones included, because placed owns these objects.
    ~CPlacedBuffer() { Wipe(mBacking); }

private:
    std::vector<uint8_t> mBacking;
    uint8_t* mData = nullptr;
};

// Whether the descriptor is an event (an eventfd), the only thing VWIN32
// makes ring-0 handles of.
bool IsEventDescriptor(int fd)
{
    char target[64];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    return length > 0 && std::string(target, static_cast<size_t>(length)) == "anon_inode:[eventfd]";
}

} // namespace

// Names are compared without case. A port open whose control procedure answers nonzero makes no
// handle. Handle numbers count up from 1.
Nt::NTSTATUS CVwin32FrontEnd::Open(const SOpen& open, uint32_t& device)
{
    EDevice kind;
    if (::strcasecmp(open.name.c_str(), kScsiPortVxdName) == 0) {
        if (const uint32_t answer = CallPort(DIOC_OPEN))
            return StatusOf(answer);
        kind = EDevice::Port;
    } else if (::strcasecmp(open.name.c_str(), kVwin32Name) == 0) {
        kind = EDevice::Vwin32;
    } else {
        return Nt::STATUS_OBJECT_NAME_NOT_FOUND;
    }
    std::lock_guard lock(mMutex);
    device = ++mLastDevice;
    mDevices.emplace(device, SOpenDevice{kind});
    return Nt::STATUS_SUCCESS;
}

// An unknown handle is ignored. The entry is erased under mMutex, but the port's close is sent
// after the mutex is dropped.
void CVwin32FrontEnd::Close(uint32_t device)
{
    EDevice kind;
    {
        std::lock_guard lock(mMutex);
        const auto found = mDevices.find(device);
        if (found == mDevices.end())
            return;
        kind = found->second.kind;
        mDevices.erase(found);
    }
    // The ring-0 handles an open of VWIN32 made stay the driver's.
    if (kind == EDevice::Port)
        CallPort(DIOC_CLOSEHANDLE);
}

// Neither device supports flushing.
Nt::NTSTATUS CVwin32FrontEnd::Flush(uint32_t)
{
    return Nt::STATUS_INVALID_DEVICE_REQUEST;
}

// The kind is read under mMutex, but the call runs outside it, so a long port call does not hold
// up other handles.
SReply CVwin32FrontEnd::Control(uint32_t device, SIoctl& ioctl, const std::vector<int>& fds, uint32_t outputRoom,
                                const std::function<void()>& pending)
{
    EDevice kind;
    {
        std::lock_guard lock(mMutex);
        const auto found = mDevices.find(device);
        if (found == mDevices.end())
            return Answer(Nt::STATUS_INVALID_HANDLE);
        kind = found->second.kind;
    }
    return kind == EDevice::Port ? PortControl(ioctl, outputRoom, pending) : Vwin32Control(device, ioctl, fds);
}

SReply CVwin32FrontEnd::PortControl(SIoctl& ioctl, uint32_t outputRoom, const std::function<void()>& pending)
{
    // A command block names buffers, never events: the driver's event is
    // a ring-0 handle the block carries. Each buffer lies at its token's
    // offset in a page, as the caller's own memory did: the driver reaches
    // it through the pages it locks.
    Nt::Host::CUserBufferTable table;
    // Sized up front so each placed buffer stays put while the table holds its address.
    std::vector<CPlacedBuffer> placed(ioctl.buffers.size());
    for (size_t i = 0; i < ioctl.buffers.size(); ++i) {
        const SRegistration& buffer = ioctl.buffers[i];
        // Only memory buffers may be registered.
        if (buffer.access == EAccess::Event)
            return Answer(Nt::STATUS_INVALID_PARAMETER);
        uint8_t* at = placed[i].Place(buffer.token, buffer.content);
        if (!table.Insert(buffer.token, at, static_cast<Nt::ULONG>(buffer.content.size())))
            return Answer(Nt::STATUS_INVALID_PARAMETER);
    }
    // The caller's one buffer is one here too: the input, with room for
    // the output behind it.
    const auto inputLength = static_cast<uint32_t>(ioctl.input.size());
    // The output is never longer than the room the peer gave.
    const uint32_t outputLength = std::min(ioctl.outputLength, outputRoom);
    std::vector<uint8_t> separate;
    uint8_t* output;
    // With one buffer, input 8 bytes and output 32 give a 32-byte vector that both pointers name,
    // with cbInBuffer still 8.
    if ((ioctl.flags & eIoctl_OneBuffer) != 0) {
        ioctl.input.resize(std::max(inputLength, outputLength));
        output = ioctl.input.data();
    } else {
        separate.resize(outputLength);
        output = separate.data();
    }

    OVERLAPPED overlapped{};
    uint32_t returned = 0;
    DIOCPARAMETERS parameters{};
    parameters.dwIoControlCode = ioctl.controlCode;
    // A zero length passes a null pointer rather than an empty buffer.
    parameters.lpvInBuffer = inputLength != 0 ? ioctl.input.data() : nullptr;
    parameters.cbInBuffer = inputLength;
    parameters.lpvOutBuffer = outputLength != 0 ? output : nullptr;
    parameters.cbOutBuffer = outputLength;
    parameters.lpcbBytesReturned = &returned;
    parameters.lpoOverlapped = (ioctl.flags & eIoctl_Overlapped) != 0 ? &overlapped : nullptr;
    uint32_t answer = SendDeviceIoControl(parameters, &table).eax;
    // The peer is told the call is pending before the wait, and the byte count then comes from
    // InternalHigh. A pending answer without an OVERLAPPED stays a failure.
    if (answer == kAnswerPending && parameters.lpoOverlapped != nullptr) {
        pending();
        AwaitCompletion(overlapped.Internal);
        answer = 0;
    }

    SReply reply = Answer(StatusOf(answer));
    if (answer == 0) {
        const uintptr_t bytes = parameters.lpoOverlapped != nullptr ? overlapped.InternalHigh : returned;
        // The reported count is capped, so a report of 100 bytes with outputLength 32 returns 32.
        reply.information = static_cast<uint32_t>(std::min<uintptr_t>(bytes, outputLength));
        reply.output.assign(output, output + reply.information);
        // Only InOut buffers go back, and only on success.
        for (size_t i = 0; i < ioctl.buffers.size(); ++i) {
            SRegistration& buffer = ioctl.buffers[i];
            if (buffer.access != EAccess::InOut)
                continue;
            placed[i].CopyBack(buffer.content);
            reply.buffers.push_back(std::move(buffer));
        }
    }
    // The separate output buffer is wiped once its bytes have been copied into the reply.
    Wipe(separate);
    return reply;
}

namespace {

// VWIN32's DOS IOCTL: the caller's registers (EBX, EDX, ECX, EAX, EDI,
// ESI, flags) through interrupt 21h function 44h from ring 0, and back.
SReply DosIoctl(const SIoctl& ioctl)
{
    // Seven 32-bit little-endian registers (EBX, EDX, ECX, EAX, EDI, ESI, flags) make 28 bytes, in
    // and out.
    constexpr size_t kRegistersSize = 28;
    constexpr uint32_t kDosIoctlFunction = 0x44;
    if (ioctl.input.size() != kRegistersSize || ioctl.outputLength < kRegistersSize)
        return Answer(Nt::STATUS_INVALID_PARAMETER);
    const uint8_t* in = ioctl.input.data();
    CLIENT_REGISTERS registers{};
    registers.Ebx = ::Qvt::LoadLE32(in);
    registers.Edx = ::Qvt::LoadLE32(in + 4);
    registers.Ecx = ::Qvt::LoadLE32(in + 8);
    registers.Eax = ::Qvt::LoadLE32(in + 12);
    registers.Edi = ::Qvt::LoadLE32(in + 16);
    registers.Esi = ::Qvt::LoadLE32(in + 20);
    registers.EFlags = ::Qvt::LoadLE32(in + 24);
    // AH must be 44h; any other function answers error 50 without reaching DOS.
    if ((registers.Eax >> 8 & 0xFF) != kDosIoctlFunction)
        return Answer(StatusOf(kErrorNotSupported));
    {
        // The interrupt runs only while the ring-0 lock is held by this scope.
        CRing0Scope ring0;
        Exec_VxD_Int(0x21, registers);
    }
    SReply reply = Answer(Nt::STATUS_SUCCESS);
    reply.output.resize(kRegistersSize);
    uint8_t* out = reply.output.data();
    // All seven registers go back even when DOS failed; that failure shows only in EAX and the
    // carry flag, while the status stays success.
    for (const uintptr_t value : {registers.Ebx, registers.Edx, registers.Ecx, registers.Eax, registers.Edi,
                                  registers.Esi, uintptr_t{registers.EFlags}}) {
        ::Qvt::StoreLE32(out, static_cast<uint32_t>(value));
        out += 4;
    }
    reply.information = kRegistersSize;
    return reply;
}

} // namespace

SReply CVwin32FrontEnd::Vwin32Control(uint32_t device, const SIoctl& ioctl, const std::vector<int>& fds)
{
    if (ioctl.controlCode == kVwin32DosIoctl)
        return DosIoctl(ioctl);
    if (ioctl.controlCode != kVwin32OpenVxDHandle)
        return Answer(StatusOf(kErrorNotSupported));
    // The handle is written as 4 bytes, so less output room is refused.
    if (ioctl.outputLength < 4)
        return Answer(Nt::STATUS_INVALID_PARAMETER);
    VXDHANDLE handle = 0;
    // Handle 0 is still answered with success when there is not exactly one descriptor, it is no
    // eventfd, the open is gone or its handle limit is reached. The count grows only for a nonzero
    // handle.
    if (fds.size() == 1 && IsEventDescriptor(fds[0])) {
        std::lock_guard lock(mMutex);
        const auto open = mDevices.find(device);
        if (open != mDevices.end() && open->second.vxdHandles < kMaximumVxdHandles) {
            handle = OpenVxDHandle(fds[0]);
            open->second.vxdHandles += handle != 0 ? 1 : 0;
        }
    }
    SReply reply = Answer(Nt::STATUS_SUCCESS);
    reply.output.resize(4);
    ::Qvt::StoreLE32(reply.output.data(), handle);
    reply.information = 4;
    return reply;
}

} // namespace W9x::Host
