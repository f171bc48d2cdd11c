// The VxD services the driver's Windows 9x build calls beyond VMM's own
// threads, semaphores, files and pages (Vmm.h): device description blocks
// and their control procedures, service hooks, the VxD loader, VWIN32's
// completion of overlapped DeviceIoControl calls and its ring-0 event
// handles, IFSMgr's volume flush, and CONFIGMG's device tree. Each requires
// the ring-0 lock.
#pragma once

#include <atomic>
#include <cstdint>

namespace W9x {

// ---- DeviceIoControl as VWIN32 delivers it ------------------------------

struct OVERLAPPED {
    uintptr_t Internal;     // VWIN32's completion token while the call is under way
    uintptr_t InternalHigh; // the bytes the call's result reports
    uint32_t Offset;
    uint32_t OffsetHigh;
    uintptr_t hEvent;
};

// The parameter block VWIN32 passes with W32_DEVICEIOCONTROL.
struct DIOCPARAMETERS {
    uintptr_t Internal1;
    uintptr_t VMHandle;
    uintptr_t Internal2;
    uint32_t dwIoControlCode;
    void* lpvInBuffer;
    uint32_t cbInBuffer;
    void* lpvOutBuffer;
    uint32_t cbOutBuffer;
    uint32_t* lpcbBytesReturned;
    OVERLAPPED* lpoOverlapped;
    uintptr_t hDevice;
    uintptr_t tagProcess;
};

// System control messages.
inline constexpr uint32_t W32_DEVICEIOCONTROL = 0x23;
// Control codes of a handle's open and close.
inline constexpr uint32_t DIOC_OPEN = 0;
inline constexpr uint32_t DIOC_CLOSEHANDLE = 0xFFFFFFFF;

// A control procedure: the message (EAX) and the parameter block (ESI) in,
// EAX and the carry flag out. A message handled answers carry clear.
struct CONTROL_RESULT {
    uint32_t eax;
    bool carry;

    bool operator==(const CONTROL_RESULT&) const = default;
};
using CONTROL_PROC = CONTROL_RESULT (*)(uint32_t message, DIOCPARAMETERS* parameters);

// A VxD's description block: its id, name and control procedure, which a
// driver may exchange atomically to see the VxD's messages first.
struct DDB {
    uint16_t DDB_Req_Device_Number;
    char DDB_Name[8];
    std::atomic<CONTROL_PROC> DDB_Control_Proc;
};

inline constexpr uint16_t SCSIPORT_DEVICE_ID = 0x35;
inline constexpr uint16_t VXDLDR_DEVICE_ID = 0x27;

// VMM service 0x0146: the block of the VxD with this id (or, with id 0,
// this name); null when none is loaded. Only the SCSI port VxD is here.
DDB* Get_DDB(uint16_t deviceId, const char* name);

// ---- The VxD loader -----------------------------------------------------

struct PE_MODULE;
using HPEMODULE = PE_MODULE*;

// VXDLDR service 0x0E, through which the loader frees a module: 0 when freed.
uint32_t _PELDR_FreeModule(HPEMODULE module, void* reserved);
// VXDLDR service 0x0A: the module's entry point; null for an unknown module.
void* _PELDR_GetEntryPoint(HPEMODULE module);

// ---- Service hooks ------------------------------------------------------

// A service by device id and service number.
inline constexpr uint32_t ServiceId(uint16_t device, uint16_t service)
{
    return uint32_t{device} << 16 | service;
}
inline constexpr uint32_t kPELDR_FreeModule = ServiceId(VXDLDR_DEVICE_ID, 0x0E);

// What a hook of _PELDR_FreeModule is.
using FREE_MODULE_HOOK = uint32_t (*)(HPEMODULE module, void* reserved);

// VMM service 0x0090: puts `hook` in front of the service. `previous`, the
// hook's own variable, receives the handler the hook passes calls on to,
// and is kept up to date while hooks come and go below it; false when the
// service cannot be hooked (only _PELDR_FreeModule can here) or the hook is
// on it already.
bool Hook_Device_Service(uint32_t service, FREE_MODULE_HOOK hook, FREE_MODULE_HOOK* previous);
// VMM service 0x011C: takes `hook` off the service; false when it is not on.
bool Unhook_Device_Service(uint32_t service, FREE_MODULE_HOOK hook);

// ---- VWIN32 -------------------------------------------------------------

// VWIN32 service 1: the overlapped call whose token this is has ended; its
// caller's event is signalled. An unknown token is ignored.
void VWIN32_DIOCCompletionRoutine(uintptr_t token);

// A ring-0 event handle that user mode made of its event (OpenVxDHandle).
using VXDHANDLE = uint32_t;
// VWIN32 service 0x0E: signals the event; an unknown handle does nothing.
void _VWIN32_SetWin32Event(VXDHANDLE event);
// VWIN32 service 0x14: gives the handle up.
void _VWIN32_CloseVxDHandle(VXDHANDLE event);

// ---- IFSMgr -------------------------------------------------------------

// IFSMgr service 0x004C: writes the volume of drive `drive` (0 = A) back
// and, with flag 1, discards its cache. 0 on success.
uint32_t _VolFlush(uint32_t drive, uint32_t flags);

// ---- CONFIGMG -----------------------------------------------------------

using DEVNODE = uintptr_t;
inline constexpr uint32_t CR_SUCCESS = 0;
inline constexpr uint32_t CR_NO_SUCH_DEVNODE = 0x0D;

// CONFIGMG service 0x0002: the node of a device id; with no id the root.
uint32_t _CONFIGMG_Locate_DevNode(DEVNODE* node, const char* deviceId, uint32_t flags);
// CONFIGMG service 0x0033: enumerates the node's devices again. Here a
// rescan of the storage stand-in's ports is queued; it runs soon after,
// on another thread, and rebuilds the I/O supervisor's device blocks.
uint32_t _CONFIGMG_Reenumerate_DevNode(DEVNODE node, uint32_t flags);

} // namespace W9x
