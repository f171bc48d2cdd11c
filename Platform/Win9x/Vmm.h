// The services of the Windows 9x virtual machine manager (VMM) that the
// driver's Windows 9x build calls: its version, the current thread's
// control block, ring-0 threads, semaphores, the system time, DOS calls
// from ring 0 (Exec_VxD_Int), the registry and page locks. The driver
// reaches every other kernel call through Platform/Kernel.
//
// Each service requires the ring-0 lock (Ring0Lock.h); the blocking ones
// give it up while they block. Registers are as wide as an address here, so
// that a register may carry a pointer.
#pragma once

#include <cstdint>

namespace W9x {

// ---- Version and threads ------------------------------------------------

// Major version in the high byte, minor in the low: 4.00 is 0x0400 (Windows
// 95), 4.10 is 0x040A (Windows 98). 4.10 unless a test sets another.
uint16_t Get_VMM_Version();

// A thread's control block; a thread's handle points at it.
struct TCB {
    uint32_t TCB_Flags;
};
using THREADHANDLE = TCB*;

// The character-set bits of TCB_Flags: non-zero for a thread whose file
// names are in the OEM character set.
inline constexpr uint32_t THFLAG_CHARSET_MASK = 0x00030000;

// Every thread has one, ring-0 threads and the host's threads alike.
THREADHANDLE Get_Cur_Thread_Handle();

// Where a ring-0 thread starts; it runs holding the ring-0 lock.
using RING0_THREAD_ENTRY = void (*)(void* data);

// A ring-0 thread that runs entry(data): VMM service 0x0105. Null when no
// thread could be made.
THREADHANDLE VMMCreateThread(RING0_THREAD_ENTRY entry, void* data);
// The same through VMM service 0x01B4, which VMM 4.10 and later offer.
THREADHANDLE VMMCreateThreadEx(RING0_THREAD_ENTRY entry, void* data);
// Ends the calling ring-0 thread (`thread` is its own handle) and gives up
// the ring-0 lock; does not return.
[[noreturn]] void VMMTerminateThread(THREADHANDLE thread);
void Adjust_Thread_Exec_Priority(THREADHANDLE thread, int32_t delta);

// ---- Semaphores --------------------------------------------------------

struct VMM_SEMAPHORE;
using SEMHANDLE = VMM_SEMAPHORE*;

// Wait flags: service interrupts while blocked; the thread counts as idle.
inline constexpr uint32_t BLOCK_SVC_INTS = 0x01;
inline constexpr uint32_t BLOCK_THREAD_IDLE = 0x10;

// With `tokens` tokens; null when none can be made.
SEMHANDLE Create_Semaphore(int32_t tokens);
void Destroy_Semaphore(SEMHANDLE semaphore);
// Blocks until a token is there and takes it; no time-out.
void Wait_Semaphore(SEMHANDLE semaphore, uint32_t flags);
void Signal_Semaphore(SEMHANDLE semaphore);

// ---- Time ---------------------------------------------------------------

// Milliseconds since the system started, on the kernel stand-in's clock;
// the count wraps at 2^32.
uint32_t Get_System_Time();

// ---- Formatted print ----------------------------------------------------

// VMM service 0x0174: writes the C-style formatted text and its terminating
// zero into `buffer`, which must hold it, and answers the characters
// written without the zero.
int _Sprintf(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));

// ---- DOS calls ----------------------------------------------------------

struct CLIENT_REGISTERS {
    uintptr_t Eax;
    uintptr_t Ebx;
    uintptr_t Ecx;
    uintptr_t Edx;
    uintptr_t Esi;
    uintptr_t Edi;
    uint32_t EFlags;
};
inline constexpr uint32_t CF_MASK = 0x0001; // the carry flag: set on failure

// The interrupt of the DOS functions.
inline constexpr uint8_t kDosInterrupt = 0x21;

// Runs a software interrupt from ring 0. Interrupt 0x21 (DOS) offers the
// file functions, each giving up the ring-0 lock while it moves data:
//   AX 0x716C open or create: BX mode (access | sharing | flags), CX
//             attributes, DX action, ESI path; AX the handle, CX the action
//             taken;
//   AH 0x3E   close: BX handle;
//   AH 0x3F   read, AH 0x40 write: BX handle, CX count, EDX buffer; AX the
//             bytes moved, the file pointer advanced by them;
//   AH 0x42   move the file pointer: AL from where (0 start, 1 current, 2
//             end), BX handle, CX:DX the position (from the start) or a
//             signed distance; DX:AX the new position (one of 4 GiB or more
//             fails);
//   AX 0x440D block-device request: BL the drive (1 for A:), CX the
//             category and minor code; 0x0849 and 0x4849 eject the drive's
//             medium through the storage stand-in (VxdHost.h); the volume
//             locks 0x084A, 0x484A and their unlocks 0x086A, 0x486A are
//             granted.
// A failure sets the carry flag with the DOS error in AX. Other functions
// and interrupts fail with error 1.
void Exec_VxD_Int(uint8_t interrupt, CLIENT_REGISTERS& registers);

// ---- Registry -----------------------------------------------------------

struct VMM_REGISTRY_KEY;
using VMMHKEY = VMM_REGISTRY_KEY*;

// The predefined roots, by their numbers.
inline VMMHKEY PredefinedVmmKey(uint32_t number)
{
    return reinterpret_cast<VMMHKEY>(static_cast<intptr_t>(static_cast<int32_t>(number)));
}
inline const VMMHKEY HKEY_CURRENT_USER = PredefinedVmmKey(0x80000001);
inline const VMMHKEY HKEY_LOCAL_MACHINE = PredefinedVmmKey(0x80000002);

// Each answers 0 or the registry error (2 a key or value that is not there;
// 234, ERROR_MORE_DATA, a value longer than the buffer). Names are in the
// ANSI code page. Services 0x0148, 0x0149, 0x014B and 0x0151.
uint32_t _RegOpenKey(VMMHKEY key, const char* subKey, VMMHKEY* result);
uint32_t _RegCloseKey(VMMHKEY key);
uint32_t _RegDeleteKey(VMMHKEY key, const char* subKey);
uint32_t _RegQueryValueEx(VMMHKEY key, const char* valueName, uint32_t* reserved, uint32_t* type, uint8_t* data,
                          uint32_t* dataSize);

// ---- Page locks ---------------------------------------------------------

inline constexpr uint32_t kPageShift = 12;
inline constexpr uint32_t PAGEMAPGLOBAL = 0x40000000;

// Locks `pages` pages from page number `page` (a linear address shifted
// right by 12) and, with PAGEMAPGLOBAL, answers a global linear address of
// the first that every memory context reaches; 0 on failure. Here the pages
// must lie in one buffer that the request the calling thread carries
// registered, named by its user address or by where it lies in memory.
// Service 0x0063.
uintptr_t _LinPageLock(uintptr_t page, uint32_t pages, uint32_t flags);
// Unlocks what one _LinPageLock locked, named by the global page it
// answered: non-zero on success. Service 0x0064.
uint32_t _LinPageUnLock(uintptr_t page, uint32_t pages, uint32_t flags);

} // namespace W9x
