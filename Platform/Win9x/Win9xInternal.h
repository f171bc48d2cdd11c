// Inside the Windows 9x stand-in: the call log and planted failures the
// services share, the file system's bottom that the ring-0 and DOS front
// ends hand their requests to, and what each part reports and lets go for
// Win9xHost.h. Not for driver code.
#pragma once

#include <cstdint>
#include <string>

#include "Platform/Win9x/Ifs.h"
#include "Platform/Win9x/Ios.h"
#include "Platform/Win9x/Vmm.h"
#include "Platform/Win9x/Win9xHost.h"

namespace W9x {

// DOS error numbers that more than one front end answers with.
inline constexpr uint32_t kErrorInvalidFunction = 1;
inline constexpr uint32_t kErrorInvalidHandle = 6;

// A DOS call's failure: its error in EAX and the carry flag set.
inline void Fail(CLIENT_REGISTERS& registers, uint32_t error)
{
    registers.Eax = error;
    registers.EFlags |= CF_MASK;
}

} // namespace W9x

namespace W9x::detail {

void LogVmmCall(const char* service, uint64_t a = 0, uint64_t b = 0, uint64_t c = 0);
// Whether a failure was planted for this call of the service (and takes it).
bool TakeVmmFault(const char* service);

// A request of one front end: the record the hooks see, and whose call it
// is. The file system's functions find it from the record.
struct SFileRequest {
    IOREQ ir{};
    Host::EFileInterface via;
    uint32_t function; // as in Host::SFileCall

    SFileRequest(Host::EFileInterface interface, uint32_t code) : via(interface), function(code) {}
    static SFileRequest& Of(pioreq request) { return *reinterpret_cast<SFileRequest*>(request); }
};

// The file system's functions (the bottom), one per hook function number.
int FsdOpen(pioreq request);
int FsdRead(pioreq request);
int FsdWrite(pioreq request);
int FsdClose(pioreq request);
int FsdSize(pioreq request);
// The drive (1 for A:) of an open file; 0 when the handle is unknown.
int DriveOfHandle(uint32_t handle);
// The drive a path names; 0 when it names none.
int DriveOfPath(const char* path);

// Hands the request to the top of the hook chain with the function the
// bottom runs for it.
void PassDown(pIFSFunc fsd, int function, int drive, SFileRequest& request);

// Each part's share of Host::Leftovers (appended as "n things, ") and of
// Host::Reset.
void ThreadLeftovers(std::string& text);
void SemaphoreLeftovers(std::string& text);
void PageLockLeftovers(std::string& text);
void FileLeftovers(std::string& text);
void HookLeftovers(std::string& text);
void VxdLeftovers(std::string& text);
void ResetVmm();
void ResetThreads();
void ResetSemaphores();
void ResetPageLocks();
void ResetFiles();
void ResetDosPointers();
void ResetHooks();
void ResetIos();
void ResetVxd();
void ResetVolumes();

// The hooks on the file system's chain.
uint32_t InstalledFileSystemHooks();

// The supervisor's service routine for a DCB request (functions 7 and 8);
// false for another function.
bool ServeDcbRequest(ISP_HEADER* request);
void ResetIosDcbs();

// DOS's block-device request (int 21h 0x440D) from ring 0.
void BlockDeviceRequest(CLIENT_REGISTERS& registers);

// "<count> <what>, " when count is not 0.
void AppendCount(std::string& text, uint64_t count, const char* what);

} // namespace W9x::detail
