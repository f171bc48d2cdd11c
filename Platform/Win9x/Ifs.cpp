// The hook chain and the ring-0 file service's front end. Hooks are called
// holding the ring-0 lock; a hook's record stays in memory after it leaves
// the chain, since a call that passed it may still be under way.
#include "Platform/Win9x/Ifs.h"

#include <deque>

#include "Platform/Win9x/Ring0Lock.h"
#include "Platform/Win9x/Win9xInternal.h"

namespace W9x {
namespace {

using detail::SFileRequest;
using Host::EFileInterface;

// Passed as the resource type and code page of every request PassDown sends.
constexpr int kResourceFile = 0;
constexpr int kAnsiCodePage = 0;

// The last link of the chain: the file system's own function.
int CallFileSystem(pIFSFunc fsdFunction, int, int, int, int, pioreq request)
{
    // Drops the hook arguments and answers whatever the file system's function answers.
    return fsdFunction(request);
}

// One record per installation; `below` is the slot whose address the install returns, and the hook
// reads its successor from it on each call. A removed hook has installed false, but its record and
// `below` stay so a call passing through it still reaches the bottom.
struct SHook {
    IFSFileHookFunc hook;
    IFSFileHookFunc below; // what the hook calls to pass a request on
    bool installed;
};

// Guarded by the ring-0 lock.
std::deque<SHook>& Hooks()
{
    // A deque, because emplace_back leaves existing elements in place, so `below` pointers already
    // handed out stay valid as more hooks arrive.
    static std::deque<SHook>* hooks = new std::deque<SHook>; // lives as long as any call may pass a hook
    return *hooks;
}
// The function a request enters first; it starts as, and is reset to, the file system's own call.
IFSFileHookFunc gTop = &CallFileSystem;

void SetResult(CLIENT_REGISTERS& registers, const IOREQ& request, uintptr_t answer)
{
    // Example: a read with ir_error 0 and ir_length 512 leaves EAX 512 with carry clear; any error
    // code goes to EAX with carry set.
    if (request.ir_error != 0) {
        registers.Eax = request.ir_error;
        registers.EFlags |= CF_MASK;
    } else {
        registers.Eax = answer;
        registers.EFlags &= ~CF_MASK;
    }
}

} // namespace

namespace detail {

void PassDown(pIFSFunc fsd, int function, int drive, SFileRequest& request)
{
    // The chain's return value is ignored; callers read the outcome from the request's fields.
    gTop(fsd, function, drive, kResourceFile, kAnsiCodePage, &request.ir);
}

uint32_t InstalledFileSystemHooks()
{
    uint32_t installed = 0;
    // Removed hooks keep their records, so only installed ones count.
    for (const SHook& hook : Hooks())
        installed += hook.installed;
    return installed;
}

void HookLeftovers(std::string& text)
{
    AppendCount(text, InstalledFileSystemHooks(), "file-system hooks");
}

void ResetHooks()
{
    Hooks().clear();
    gTop = &CallFileSystem;
}

} // namespace detail

ppIFSFileHookFunc IFSMgr_InstallFileSystemApiHook(IFSFileHookFunc hook)
{
    RequireRing0("IFSMgr_InstallFileSystemApiHook");
    // Installing a function that is already in the chain answers null; a removed one may be
    // installed again as a new record.
    for (const SHook& installed : Hooks()) {
        if (installed.installed && installed.hook == hook)
            return nullptr;
    }
    // Example: install A, then B: A.below is CallFileSystem, B.below is A, and gTop is B.
    SHook& made = Hooks().emplace_back(SHook{hook, gTop, true});
    gTop = hook;
    return &made.below;
}

int IFSMgr_RemoveFileSystemApiHook(IFSFileHookFunc hook)
{
    RequireRing0("IFSMgr_RemoveFileSystemApiHook");
    std::deque<SHook>& hooks = Hooks();
    for (SHook& removed : hooks) {
        if (!removed.installed || removed.hook != hook)
            continue;
        removed.installed = false;
        if (gTop == hook) {
            gTop = removed.below;
            return 0;
        }
        // The hook directly above is relinked to skip it. Example: with B over A over the bottom,
        // removing A sets B.below to CallFileSystem.
        for (SHook& above : hooks) {
            if (above.installed && above.below == hook)
                above.below = removed.below;
        }
        return 0;
    }
    // No installed record matched.
    return -1;
}

void IFSMgr_Ring0_FileIO(CLIENT_REGISTERS& registers)
{
    RequireRing0("IFSMgr_Ring0_FileIO");
    const auto function = static_cast<uint32_t>(registers.Eax);
    SFileRequest request(EFileInterface::Ring0, function);
    IOREQ& ir = request.ir;
    ir.ir_pid = kRing0ProcessId;
    ir.ir_fh = static_cast<uint32_t>(registers.Ebx);
    switch (function) {
    case R0_OPENCREATFILE: {
        const auto* path = reinterpret_cast<const char*>(registers.Esi);
        // Example: EBX 0x2012 gives flags 0x12 (read-write, deny read-write) and mode flags 0x20
        // (OPEN_FLAGS_NO_CRITERR >> 8).
        ir.ir_flags = static_cast<uint8_t>(registers.Ebx);
        ir.ir_modeflags = static_cast<uint8_t>(registers.Ebx >> 8);
        ir.ir_attr = static_cast<uint32_t>(registers.Ecx);
        // DL, the action, and DH, the ring-0 flags, travel together in the low 16 bits.
        ir.ir_options = static_cast<uint16_t>(registers.Edx);
        ir.ir_data = const_cast<char*>(path);
        // Cleared so the handle returned in EAX is only the one the open stored.
        ir.ir_fh = 0;
        detail::PassDown(&detail::FsdOpen, IFSFN_OPEN, detail::DriveOfPath(path), request);
        SetResult(registers, ir, ir.ir_fh);
        if (ir.ir_error == 0)
            registers.Ecx = ir.ir_actiontaken;
        return;
    }
    case R0_READFILE:
    case R0_WRITEFILE: {
        ir.ir_length = static_cast<uint32_t>(registers.Ecx);
        // Only a 32-bit position can be passed; it is widened into the 64-bit field.
        ir.ir_pos = static_cast<uint32_t>(registers.Edx);
        ir.ir_data = reinterpret_cast<void*>(registers.Esi);
        const bool read = function == R0_READFILE;
        detail::PassDown(read ? &detail::FsdRead : &detail::FsdWrite, read ? IFSFN_READ : IFSFN_WRITE,
                         detail::DriveOfHandle(ir.ir_fh), request);
        // ir_length was the requested count and now holds the bytes moved.
        SetResult(registers, ir, ir.ir_length);
        return;
    }
    case R0_CLOSEFILE:
        detail::PassDown(&detail::FsdClose, IFSFN_CLOSE, detail::DriveOfHandle(ir.ir_fh), request);
        SetResult(registers, ir, 0);
        return;
    case R0_GETFILESIZE:
        detail::PassDown(&detail::FsdSize, IFSFN_SEEK, detail::DriveOfHandle(ir.ir_fh), request);
        // Example: a size of 0x100000200 answers EAX 0x200, and on success EDX 1.
        SetResult(registers, ir, static_cast<uint32_t>(ir.ir_pos));
        if (ir.ir_error == 0)
            registers.Edx = static_cast<uint32_t>(ir.ir_pos >> 32);
        return;
    default:
        // An unknown function fails at once, with carry set, and never enters the hook chain.
        ir.ir_error = 1; // ERROR_INVALID_FUNCTION
        SetResult(registers, ir, 0);
        return;
    }
}

} // namespace W9x
