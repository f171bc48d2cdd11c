// The Windows 9x build's file: CFileImp through the file system's ring-0
// service, or, for a file that service cannot open, through DOS from ring 0
// (for a thread whose file names are in the OEM character set). A failed
// read or write reopens the file once and tries again. Positions are 32-bit
// on this system: a transfer that would touch a byte at or past 4 GiB fails
// before any call, and so does the size of a file that large. A read that
// meets the end of the file answers fewer bytes (the rest of the caller's
// buffer zero-filled by CFile); a write that moves fewer bytes than asked
// fails with ERROR_DISK_FULL. The driver never changes a file's length,
// compression or name and never deletes one: those answer -99995.
#pragma once

#include <cstdint>

#include "Shared/Common/QvtFile.h"

namespace Qvt {

class CFileImp9x final : public CFileImp {
public:
    // Transfers move at most this many bytes per DOS call.
    static constexpr uint32_t kDosPiece = 0x7000;

    CFileImp9x() = default;
    // Closes the file when it is open.
    ~CFileImp9x() override;

    // -99996 with the service's error; {-99996, 87} for 4 GiB or more.
    CErrorState GetSize(uint64_t* size) override;
    CErrorState GetFileIndex(uint64_t* index) override;  // -99995
    CErrorState SetCompression(bool on) override;        // -99995
    CErrorState SetLength(uint64_t length) override;     // -99995
    CErrorState Flush() override;                         // success, nothing done
    // Read-only asks for read access, else read and write; exclusive denies
    // others reading and writing (with share-write, reading only), share
    // write alone denies nothing, neither denies writing; open-always
    // creates a missing file; create-always is not honoured; unbuffered
    // opens without caching. -99993 with the error of the last service
    // tried; -99989 with the ring-0 service's error when DOS may not be
    // tried (a thread whose names are in the ANSI character set).
    CErrorState Open(const char* path, uint32_t openFlags) override;
    // -99996 with the error, and the file stays open.
    CErrorState Close() override;
    CErrorState Delete(const char* path) override;                    // -99995
    CErrorState Move(const char* oldPath, const char* newPath) override;  // -99995
    // -99992 with the error ({-99992, 87} past 4 GiB); -99996 for a DOS seek.
    CErrorState Read(void* buf, uint64_t position, uint32_t count, uint32_t* moved) override;
    // -99991 with the error ({-99991, 87} past 4 GiB, {-99991, 112} short);
    // -99996 for a DOS seek.
    CErrorState Write(const void* buf, uint64_t position, uint32_t count) override;

private:
    CErrorState ReadOnce(void* buf, uint32_t position, uint32_t count, uint32_t* moved);
    CErrorState WriteOnce(const void* buf, uint32_t position, uint32_t count);
    // DOS: the file pointer to `position`.
    CErrorState SeekDos(uint32_t position);
    // Close, then Open with the kept path and flags.
    CErrorState Reopen();

    uint32_t mRing0Handle = 0;
    uint16_t mDosHandle = 0;
    bool mFallback = false; // opened through DOS
};

} // namespace Qvt
