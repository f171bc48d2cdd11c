// The kernel file: CFileImp over the Zw file calls. A stored Windows path
// (code page 936) opens as the object "\??\<path>", or "\??\UNC\<server>..."
// for a network path; reads and writes are synchronous at 64-bit byte
// offsets. The driver never changes a file's length, compression or name and
// never deletes one: those operations answer -99995.
#pragma once

#include "Platform/Kernel/NtTypes.h"
#include "Shared/Common/QvtFile.h"

namespace Qvt {

class CFileImpNT final : public CFileImp {
public:
    CFileImpNT() = default;
    // Closes the file when it is open.
    ~CFileImpNT() override;

    // End of file from the standard information: -99996 with the status.
    CErrorState GetSize(uint64_t* size) override;
    CErrorState GetFileIndex(uint64_t* index) override;  // -99995
    CErrorState SetCompression(bool on) override;        // -99995
    CErrorState SetLength(uint64_t length) override;     // -99995
    // Makes what was written durable: -99991 with the status.
    CErrorState Flush() override;
    // Read access (0x120089) or read and write access (0x12019F); others may
    // read unless the open is exclusive, and write with CFILE_SHARE_WRITE;
    // CFILE_OPEN_ALWAYS creates a missing file, CFILE_CREATE_ALWAYS is not
    // honoured. -99993 with the status.
    CErrorState Open(const char* path, uint32_t openFlags) override;
    // -99996 with the status, and the file stays open.
    CErrorState Close() override;
    CErrorState Delete(const char* path) override;                    // -99995
    CErrorState Move(const char* oldPath, const char* newPath) override;  // -99995
    // -99992 with the status; a read at the end of the file fails with
    // STATUS_END_OF_FILE, one across it moves fewer bytes.
    CErrorState Read(void* buf, uint64_t position, uint32_t count, uint32_t* moved) override;
    // -99991 with the status; a write that moves fewer bytes than asked fails
    // with STATUS_DISK_FULL.
    CErrorState Write(const void* buf, uint64_t position, uint32_t count) override;

private:
    Nt::HANDLE mHandle = nullptr;
};

} // namespace Qvt
