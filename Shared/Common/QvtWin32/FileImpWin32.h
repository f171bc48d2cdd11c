// The Win32 file: CFileImp over CreateFileA and the other Win32 file calls.
// Paths are Windows paths (code page 936); each failure carries the Win32
// error as its system word.
#pragma once

#include "Base/Win32Types.h"
#include "Shared/Common/QvtFile.h"

namespace Qvt {

class CFileImpWin32 final : public CFileImp {
public:
    CFileImpWin32();
    // Closes the file when it is open.
    ~CFileImpWin32() override;

    CErrorState GetSize(uint64_t* size) override;
    CErrorState GetFileIndex(uint64_t* index) override;
    CErrorState SetCompression(bool on) override;
    CErrorState SetLength(uint64_t length) override;
    CErrorState Flush() override;
    // Read-only or read and write access; others may read unless the open is
    // exclusive, and write with CFILE_SHARE_WRITE. An open that another open
    // of the file rules out fails -99993 with ERROR_SHARING_VIOLATION.
    CErrorState Open(const char* path, uint32_t openFlags) override;
    CErrorState Close() override;
    // Both fail -99996 with ERROR_SHARING_VIOLATION while the file is open
    // anywhere; Move never replaces an existing file (ERROR_ALREADY_EXISTS).
    CErrorState Delete(const char* path) override;
    CErrorState Move(const char* oldPath, const char* newPath) override;
    CErrorState Read(void* buf, uint64_t position, uint32_t count, uint32_t* moved) override;
    CErrorState Write(const void* buf, uint64_t position, uint32_t count) override;

private:
    // Moves the file pointer to `position` from the start: -99996.
    CErrorState Seek(uint64_t position);

    Win32::HANDLE mHandle;
};

} // namespace Qvt
