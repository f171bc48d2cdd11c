/*
 * Implements CFileImp over two back ends that Open chooses between: the file system's ring-0 file
 * service, and DOS calls made from ring 0 when that service fails for a thread whose names are
 * OEM. mFallback records the choice, and every later call branches on it to use mRing0Handle or
 * mDosHandle. Read and Write check the 32-bit bound, try one transfer, and on failure Reopen
 * (Close, then Open with the kept path and flags) before trying once more. A DOS transfer first
 * seeks to the position, then moves the data in pieces of at most kDosPiece bytes.
 */
#include "QvtDriver/QvtDriver98/FileImp9x.h"

#include <algorithm>

#include "Base/QvtAssert.h"
#include "Platform/Win9x/Ifs.h"
#include "Platform/Win9x/Vmm.h"

namespace Qvt {
namespace {

// Function numbers loaded into EAX for the DOS interrupt path.
constexpr uint32_t kDosExtendedOpen = 0x716C;
constexpr uint32_t kDosClose = 0x3E00;
constexpr uint32_t kDosRead = 0x3F00;
constexpr uint32_t kDosWrite = 0x4000;
constexpr uint32_t kDosSeekFromStart = 0x4200;
constexpr uint32_t kDosSeekFromEnd = 0x4202;
// System errors the driver puts in a CErrorState when it rejects a call itself: a short write, and
// a range past 32 bits.
constexpr uint32_t kErrorDiskFull = 112;
constexpr uint32_t kErrorInvalidParameter = 87;
// One past the largest 32-bit position.
constexpr uint64_t kPositionLimit = uint64_t{1} << 32;

// A transfer of `count` bytes at `position` within the 32-bit positions.
bool Within32Bits(uint64_t position, uint32_t count)
{
    // The check is written as a subtraction so that position plus count cannot wrap. Position
    // 0xFFFFF000 with count 0x1000 passes, because it ends exactly at 4 GiB; count 0x1001 fails.
    return position < kPositionLimit && count <= kPositionLimit - position;
}

bool Failed(const W9x::CLIENT_REGISTERS& registers)
{
    // Both services report failure in the carry flag, with the error code left in EAX.
    return (registers.EFlags & W9x::CF_MASK) != 0;
}

uint32_t ErrorOf(const W9x::CLIENT_REGISTERS& registers)
{
    return static_cast<uint32_t>(registers.Eax);
}

// A ring-0 call on an open file; a read or write of `count` bytes at
// `position`.
W9x::CLIENT_REGISTERS Ring0Call(uint32_t function, uint32_t handle, const void* buffer = nullptr, uint32_t count = 0,
                                uint32_t position = 0)
{
    // Count, position and buffer matter only for reads and writes; the defaults leave them zero
    // for size and close calls.
    W9x::CLIENT_REGISTERS registers{};
    registers.Eax = function;
    registers.Ebx = handle;
    registers.Ecx = count;
    registers.Edx = position;
    registers.Esi = reinterpret_cast<uintptr_t>(buffer);
    W9x::IFSMgr_Ring0_FileIO(registers);
    return registers;
}

W9x::CLIENT_REGISTERS DosCall(W9x::CLIENT_REGISTERS registers)
{
    W9x::Exec_VxD_Int(W9x::kDosInterrupt, registers);
    return registers;
}

// A DOS read or write of `count` bytes at the file pointer.
W9x::CLIENT_REGISTERS DosTransfer(uint32_t function, uint16_t handle, const void* buffer, uint32_t count)
{
    W9x::CLIENT_REGISTERS registers{};
    registers.Eax = function;
    registers.Ebx = handle;
    registers.Ecx = count;
    // DOS takes the buffer in EDX, where the ring-0 service takes it in ESI. DOS also takes no
    // position, so SeekDos must run first.
    registers.Edx = reinterpret_cast<uintptr_t>(buffer);
    return DosCall(registers);
}

} // namespace

CFileImp9x::~CFileImp9x()
{
    // Close's error is dropped; if the close fails, the object is destroyed with the file still
    // open.
    if (IsOpened())
        IgnoreError(Close(), "a destructor has nobody to tell");
}

CErrorState CFileImp9x::GetSize(uint64_t* size)
{
    QVT_ASSERT(IsOpened());
    W9x::CLIENT_REGISTERS registers{};
    // Through DOS, the size is the file pointer a zero-offset seek from the end returns in DX:AX.
    // For example, DX 0x0001 and AX 0x2000 give 0x12000. Moving the pointer here does no harm,
    // because every DOS transfer seeks first.
    if (mFallback) {
        registers.Eax = kDosSeekFromEnd;
        registers.Ebx = mDosHandle;
        registers = DosCall(registers);
        if (Failed(registers))
            return CErrorState(eQvtError_FileOperation, ErrorOf(registers));
        *size = (registers.Edx & 0xFFFF) << 16 | (registers.Eax & 0xFFFF);
        return {};
    }
    registers = Ring0Call(W9x::R0_GETFILESIZE, mRing0Handle);
    if (Failed(registers))
        return CErrorState(eQvtError_FileOperation, ErrorOf(registers));
    // Positions are 32-bit here: a larger file cannot be reached whole.
    if (registers.Edx != 0)
        return CErrorState(eQvtError_FileOperation, kErrorInvalidParameter);
    *size = static_cast<uint32_t>(registers.Eax);
    return {};
}

// None of these operations is offered through this file; each reports FeatureUnavailable.
CErrorState CFileImp9x::GetFileIndex(uint64_t*)
{
    return CErrorState(eQvtError_FeatureUnavailable);
}

CErrorState CFileImp9x::SetCompression(bool)
{
    return CErrorState(eQvtError_FeatureUnavailable);
}

CErrorState CFileImp9x::SetLength(uint64_t)
{
    return CErrorState(eQvtError_FeatureUnavailable);
}

CErrorState CFileImp9x::Flush()
{
    // Nothing is written out here; the call always succeeds.
    return {};
}

CErrorState CFileImp9x::Open(const char* path, uint32_t openFlags)
{
    QVT_ASSERT(!IsOpened());
    QVT_ASSERT(NULL != path);
    // The path is copied into mPath and the copy used from then on, so Reopen can open the same
    // name after the caller's string is gone.
    if (CErrorState error = mPath.SetText(path); error.IsError())
        return error;
    path = mPath.Text();

    const uint32_t access = (openFlags & CFILE_READ_ONLY) ? W9x::ACCESS_READONLY : W9x::ACCESS_READWRITE;
    uint32_t sharing = W9x::SHARE_DENYWRITE;
    if (openFlags & CFILE_EXCLUSIVE)
        sharing = (openFlags & CFILE_SHARE_WRITE) ? W9x::SHARE_DENYREAD : W9x::SHARE_DENYREADWRITE;
    else if (openFlags & CFILE_SHARE_WRITE)
        sharing = W9x::SHARE_DENYNONE;
    uint32_t action = W9x::ACTION_OPENEXISTING;
    if (openFlags & CFILE_OPEN_ALWAYS)
        action |= W9x::ACTION_CREATENEW;
    const uint32_t ringFlags = (openFlags & CFILE_NO_BUFFERING) ? W9x::R0_NO_CACHE | W9x::R0_SWAPPER_CALL : 0;

    W9x::CLIENT_REGISTERS registers{};
    registers.Eax = W9x::R0_OPENCREATFILE;
    registers.Ebx = access | sharing;
    // The action goes in the low byte of EDX and the ring-0 flags in the byte above it.
    registers.Edx = action | ringFlags << 8;
    registers.Esi = reinterpret_cast<uintptr_t>(path);
    W9x::IFSMgr_Ring0_FileIO(registers);
    // On success EAX holds the ring-0 handle, and later calls use the ring-0 path.
    if (!Failed(registers)) {
        mRing0Handle = static_cast<uint32_t>(registers.Eax);
        mFallback = false;
    } else {
        // DOS is tried only for a thread whose names are in the OEM
        // character set.
        const uint32_t ring0Error = ErrorOf(registers);
        // When the current thread's character-set flags are zero, the ring-0 error is returned
        // under DriverObject and DOS is never tried.
        if ((W9x::Get_Cur_Thread_Handle()->TCB_Flags & W9x::THFLAG_CHARSET_MASK) == 0)
            return CErrorState(eQvtError_DriverObject, ring0Error);
        registers = {};
        registers.Eax = kDosExtendedOpen;
        // The DOS open adds the no-critical-error flag to the same access and sharing bits and
        // takes the action without the ring-0 flags, so the unbuffered request is not passed on to
        // DOS.
        registers.Ebx = access | sharing | W9x::OPEN_FLAGS_NO_CRITERR;
        registers.Edx = action;
        registers.Esi = reinterpret_cast<uintptr_t>(path);
        registers = DosCall(registers);
        if (Failed(registers))
            return CErrorState(eQvtError_FileOpen, ErrorOf(registers));
        // DOS handles are 16-bit, so only the low word of EAX is kept.
        mDosHandle = static_cast<uint16_t>(registers.Eax);
        mFallback = true;
    }
    // The file is marked open only here, so a failed Open leaves the object closed (though mPath
    // already holds the new path).
    mOpened = true;
    mOpenFlags = openFlags;
    return {};
}

CErrorState CFileImp9x::Close()
{
    QVT_ASSERT(IsOpened());
    W9x::CLIENT_REGISTERS registers{};
    if (mFallback) {
        registers.Eax = kDosClose;
        registers.Ebx = mDosHandle;
        registers = DosCall(registers);
    } else {
        registers = Ring0Call(W9x::R0_CLOSEFILE, mRing0Handle);
    }
    // On failure the handles and flags are left untouched, so the file still counts as open and
    // Close can be called again.
    if (Failed(registers))
        return CErrorState(eQvtError_FileOperation, ErrorOf(registers));
    // A handle once closed is never used again: the system may give its
    // number to another file.
    mRing0Handle = 0;
    mDosHandle = 0;
    mOpened = false;
    mOpenFlags = 0;
    return {};
}

CErrorState CFileImp9x::Delete(const char*)
{
    return CErrorState(eQvtError_FeatureUnavailable);
}

CErrorState CFileImp9x::Move(const char*, const char*)
{
    return CErrorState(eQvtError_FeatureUnavailable);
}

CErrorState CFileImp9x::Reopen()
{
    // Close resets mOpenFlags to zero, so the flags are read before it runs.
    const uint32_t openFlags = mOpenFlags;
    if (CErrorState error = Close(); error.IsError())
        return error;
    return Open(GetPath(), openFlags);
}

CErrorState CFileImp9x::Read(void* buf, uint64_t position, uint32_t count, uint32_t* moved)
{
    QVT_ASSERT(IsOpened());
    QVT_ASSERT(NULL != buf);
    *moved = 0;
    // Checked on the 64-bit values before the narrowing casts below, which would otherwise drop
    // the high bits of the position.
    if (!Within32Bits(position, count))
        return CErrorState(eQvtError_FileRead, kErrorInvalidParameter);
    CErrorState error = ReadOnce(buf, static_cast<uint32_t>(position), count, moved);
    // There is one retry, and only when the file reopened; if Reopen fails, the first read's error
    // is returned.
    if (error.IsError() && Reopen().IsntError())
        error = ReadOnce(buf, static_cast<uint32_t>(position), count, moved);
    return error;
}

CErrorState CFileImp9x::Write(const void* buf, uint64_t position, uint32_t count)
{
    QVT_ASSERT(IsOpened());
    QVT_ASSERT(NULL != buf);
    if (!Within32Bits(position, count))
        return CErrorState(eQvtError_FileWrite, kErrorInvalidParameter);
    CErrorState error = WriteOnce(buf, static_cast<uint32_t>(position), count);
    if (error.IsError()) {
        // Tried again whether or not the file opened again.
        IgnoreError(Reopen(), "the write's second try tells");
        // The second try's result replaces the first error.
        error = WriteOnce(buf, static_cast<uint32_t>(position), count);
    }
    return error;
}

CErrorState CFileImp9x::SeekDos(uint32_t position)
{
    W9x::CLIENT_REGISTERS registers{};
    registers.Eax = kDosSeekFromStart;
    registers.Ebx = mDosHandle;
    // DOS takes the 32-bit offset split across CX:DX; for example, 0x00123456 gives CX 0x0012 and
    // DX 0x3456.
    registers.Ecx = position >> 16;
    registers.Edx = position & 0xFFFF;
    registers = DosCall(registers);
    return Failed(registers) ? CErrorState(eQvtError_FileOperation, ErrorOf(registers)) : CErrorState();
}

CErrorState CFileImp9x::ReadOnce(void* buf, uint32_t position, uint32_t count, uint32_t* moved)
{
    *moved = 0;
    if (!mFallback) {
        // The ring-0 service reads at the position in one call. The count it reports in EAX is
        // clamped to the request, so *moved never exceeds count.
        const W9x::CLIENT_REGISTERS registers = Ring0Call(W9x::R0_READFILE, mRing0Handle, buf, count, position);
        if (Failed(registers))
            return CErrorState(eQvtError_FileRead, ErrorOf(registers));
        *moved = std::min(static_cast<uint32_t>(registers.Eax), count);
        return {};
    }
    // Each DOS read seeks first, since DOS transfers at the file pointer and other calls move it.
    if (CErrorState error = SeekDos(position); error.IsError())
        return error;
    auto* bytes = static_cast<uint8_t*>(buf);
    // For example, a count of 0x10000 is read as 0x7000, 0x7000, then 0x2000. A piece that comes
    // back short means end of file, so the loop stops with *moved short and reports success.
    while (*moved < count) {
        const uint32_t piece = std::min(count - *moved, kDosPiece);
        const W9x::CLIENT_REGISTERS registers = DosTransfer(kDosRead, mDosHandle, bytes + *moved, piece);
        if (Failed(registers))
            return CErrorState(eQvtError_FileRead, ErrorOf(registers));
        const uint32_t got = std::min(static_cast<uint32_t>(registers.Eax), piece);
        *moved += got;
        if (got < piece) // the end of the file
            break;
    }
    return {};
}

CErrorState CFileImp9x::WriteOnce(const void* buf, uint32_t position, uint32_t count)
{
    // Bytes that did not reach the file are lost data, never a success.
    const CErrorState lost(eQvtError_FileWrite, kErrorDiskFull);
    if (!mFallback) {
        const W9x::CLIENT_REGISTERS registers = Ring0Call(W9x::R0_WRITEFILE, mRing0Handle, buf, count, position);
        if (Failed(registers))
            return CErrorState(eQvtError_FileWrite, ErrorOf(registers));
        // Through ring 0 the whole count goes in one call, and any shortfall reported in EAX
        // counts as lost data.
        return registers.Eax < count ? lost : CErrorState();
    }
    if (CErrorState error = SeekDos(position); error.IsError())
        return error;
    const auto* bytes = static_cast<const uint8_t*>(buf);
    // done advances by a whole piece only after DOS reports all of it written. A short piece ends
    // the write with the disk-full error, and the earlier pieces stay in the file.
    for (uint32_t done = 0; done < count;) {
        const uint32_t piece = std::min(count - done, kDosPiece);
        const W9x::CLIENT_REGISTERS registers = DosTransfer(kDosWrite, mDosHandle, bytes + done, piece);
        if (Failed(registers))
            return CErrorState(eQvtError_FileWrite, ErrorOf(registers));
        if (registers.Eax < piece)
            return lost;
        done += piece;
    }
    return {};
}

} // namespace Qvt
