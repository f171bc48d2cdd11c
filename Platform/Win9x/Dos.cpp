// Exec_VxD_Int: DOS's file functions from ring 0, each a request down the
// file system's hook chain as the ring-0 service's are. DOS keeps a file
// pointer per handle; reads and writes move it.
#include <map>

#include "Platform/Win9x/Ring0Lock.h"
#include "Platform/Win9x/Vmm.h"
#include "Platform/Win9x/Win9xInternal.h"

namespace W9x {
namespace {

using detail::SFileRequest;
using Host::EFileInterface;

// The extended open and the block device request are matched on all of AX; the other functions are
// matched on AH alone, in Exec_VxD_Int's switch.
constexpr uint32_t kExtendedOpen = 0x716C;
constexpr uint8_t kClose = 0x3E;
constexpr uint8_t kRead = 0x3F;
constexpr uint8_t kWrite = 0x40;
constexpr uint8_t kSeek = 0x42;
constexpr uint32_t kBlockDeviceRequest = 0x440D;
// Returned when a seek would leave the 32 bits that DX:AX hold.
constexpr uint32_t kErrorSeek = 25;
// The process of DOS calls from ring 0: the system's virtual machine.
constexpr uint32_t kSystemVmProcessId = 0;

// The file pointers of the open DOS handles; guarded by the ring-0 lock.
std::map<uint32_t, uint64_t>& Pointers()
{
    // Allocated and never freed, so the map outlives static destruction.
    static std::map<uint32_t, uint64_t>* pointers = new std::map<uint32_t, uint64_t>;
    return *pointers;
}

// The result goes to EAX and carry is cleared, DOS's sign of success.
void Succeed(CLIENT_REGISTERS& registers, uintptr_t eax)
{
    registers.Eax = eax;
    registers.EFlags &= ~CF_MASK;
}

SFileRequest MakeRequest(uint32_t function, uint32_t handle)
{
    SFileRequest request(EFileInterface::Dos, function);
    request.ir.ir_pid = kSystemVmProcessId;
    request.ir.ir_fh = handle;
    return request;
}

// ESI holds the path, BL the access and sharing flags, BH the mode flags, CX the attributes and DL
// the action. On success AX gets the handle and CX the action taken, and the new handle's file
// pointer starts at 0.
void Open(CLIENT_REGISTERS& registers)
{
    SFileRequest request = MakeRequest(kExtendedOpen, 0);
    IOREQ& ir = request.ir;
    const auto* path = reinterpret_cast<const char*>(registers.Esi);
    ir.ir_flags = static_cast<uint8_t>(registers.Ebx);
    ir.ir_modeflags = static_cast<uint8_t>(registers.Ebx >> 8);
    ir.ir_attr = static_cast<uint16_t>(registers.Ecx);
    ir.ir_options = static_cast<uint8_t>(registers.Edx);
    ir.ir_data = const_cast<char*>(path);
    // The drive comes from the path's letter, or is 0 when the path has none.
    detail::PassDown(&detail::FsdOpen, IFSFN_OPEN, detail::DriveOfPath(path), request);
    if (ir.ir_error != 0)
        return Fail(registers, ir.ir_error);
    Pointers()[ir.ir_fh] = 0;
    registers.Ecx = ir.ir_actiontaken;
    Succeed(registers, ir.ir_fh);
}

void Close(CLIENT_REGISTERS& registers, uint32_t function, uint32_t handle)
{
    SFileRequest request = MakeRequest(function, handle);
    detail::PassDown(&detail::FsdClose, IFSFN_CLOSE, detail::DriveOfHandle(handle), request);
    if (request.ir.ir_error != 0)
        return Fail(registers, request.ir.ir_error);
    // The pointer is dropped only when the close succeeds, so a failed close leaves the handle
    // usable.
    Pointers().erase(handle);
    Succeed(registers, 0);
}

void Transfer(CLIENT_REGISTERS& registers, uint32_t function, uint32_t handle, bool read)
{
    // Only handles opened here have a pointer, so any other handle fails as invalid before
    // anything is passed down.
    const auto pointer = Pointers().find(handle);
    if (pointer == Pointers().end())
        return Fail(registers, kErrorInvalidHandle);
    SFileRequest request = MakeRequest(function, handle);
    IOREQ& ir = request.ir;
    // CX gives the count, at most 0xFFFF bytes; EDX gives the buffer.
    ir.ir_length = static_cast<uint16_t>(registers.Ecx);
    ir.ir_pos = pointer->second;
    ir.ir_data = reinterpret_cast<void*>(registers.Edx);
    detail::PassDown(read ? &detail::FsdRead : &detail::FsdWrite, read ? IFSFN_READ : IFSFN_WRITE,
                     detail::DriveOfHandle(handle), request);
    if (ir.ir_error != 0)
        return Fail(registers, ir.ir_error);
    // The pointer advances by what moved: at 100, a read of 50 that meets the end after 20 leaves
    // it at 120 with AX 20.
    Pointers()[handle] += ir.ir_length;
    Succeed(registers, ir.ir_length);
}

// AL picks the base: 0 the start, 1 the current pointer, 2 the file's size as the file system
// reports it; any other value fails as an invalid function.
void Seek(CLIENT_REGISTERS& registers, uint32_t function, uint32_t handle, uint8_t from)
{
    const auto pointer = Pointers().find(handle);
    if (pointer == Pointers().end())
        return Fail(registers, kErrorInvalidHandle);
    // From the start CX:DX is a position; otherwise a signed distance.
    const auto bits = static_cast<uint32_t>((registers.Ecx & 0xFFFF) << 16 | (registers.Edx & 0xFFFF));
    // From the end of a 1000-byte file with CX:DX = FFFF:FFF6, the distance is -10, giving 990, so
    // DX is 0 and AX 990.
    const int64_t distance = from == 0 ? int64_t{bits} : int64_t{static_cast<int32_t>(bits)};
    uint64_t base = 0;
    if (from == 1) {
        base = pointer->second;
    } else if (from == 2) {
        SFileRequest request = MakeRequest(function, handle);
        detail::PassDown(&detail::FsdSize, IFSFN_SEEK, detail::DriveOfHandle(handle), request);
        if (request.ir.ir_error != 0)
            return Fail(registers, request.ir.ir_error);
        base = request.ir.ir_pos;
    } else if (from != 0) {
        return Fail(registers, kErrorInvalidFunction);
    }
    const int64_t position = static_cast<int64_t>(base) + distance;
    // DX:AX holds 32 bits.
    if (position < 0 || position > int64_t{0xFFFFFFFF})
        return Fail(registers, kErrorSeek);
    // Stored only after the range check, so a failed seek leaves the pointer where it was.
    Pointers()[handle] = static_cast<uint64_t>(position);
    registers.Edx = static_cast<uint64_t>(position) >> 16;
    Succeed(registers, static_cast<uint64_t>(position) & 0xFFFF);
}

} // namespace

void Exec_VxD_Int(uint8_t interrupt, CLIENT_REGISTERS& registers)
{
    // Checked first, before any register is read or changed.
    RequireRing0("Exec_VxD_Int");
    const auto ax = static_cast<uint32_t>(registers.Eax & 0xFFFF);
    // BX's low word is the handle for close, read, write and seek.
    const auto handle = static_cast<uint32_t>(registers.Ebx & 0xFFFF);
    if (interrupt != kDosInterrupt)
        return Fail(registers, kErrorInvalidFunction);
    if (ax == kExtendedOpen)
        return Open(registers);
    if (ax == kBlockDeviceRequest)
        return detail::BlockDeviceRequest(registers);
    switch (ax >> 8) {
    case kClose:
        return Close(registers, ax, handle);
    case kRead:
        return Transfer(registers, ax, handle, true);
    case kWrite:
        return Transfer(registers, ax, handle, false);
    case kSeek:
        return Seek(registers, ax, handle, static_cast<uint8_t>(ax));
    default:
        return Fail(registers, kErrorInvalidFunction);
    }
}

namespace detail {

// Clears every DOS pointer; ResetFiles calls it after clearing the file table.
void ResetDosPointers()
{
    Pointers().clear();
}

} // namespace detail
} // namespace W9x
