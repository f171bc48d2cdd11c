// Files of the portable code: CFile, a façade over the file implementation
// that the platform's factory makes (ImpFactory.h). Files are addressed by
// 64-bit byte positions from the start; a read or write moves the whole count
// in one call. The layer does not lock a file object: its users serialise
// their calls.
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"
#include "Base/QvtMemory.h"
#include "Shared/Common/ImpFactory.h"
#include "Shared/Common/QvtString.h"

namespace Qvt {

// Open flags.
enum : uint32_t {
    CFILE_READ_ONLY = 0x01,      // read access only; else read and write
    CFILE_EXCLUSIVE = 0x02,      // others may not open the file; else they may read
    CFILE_SHARE_WRITE = 0x04,    // others may also write
    CFILE_OPEN_ALWAYS = 0x08,    // create the file when it is missing
    CFILE_CREATE_ALWAYS = 0x10,  // create or truncate (wins over CFILE_OPEN_ALWAYS)
    CFILE_NO_BUFFERING = 0x20,   // the data passes through once; else sequential reading
};

// A platform's file. Its base keeps whether it is open, the path of the last
// open (kept after a close) and the flags of the last successful open (0 once
// closed). Failures carry the platform's reason as the system error.
class CFileImp : public CImp {
public:
    bool IsOpened() const { return mOpened; }
    const char* GetPath() const { return mPath.Text(); }
    uint32_t GetOpenFlags() const { return mOpenFlags; }

    virtual CErrorState GetSize(uint64_t* size) = 0;                    // -99996
    virtual CErrorState GetFileIndex(uint64_t* index) = 0;              // -99996
    virtual CErrorState SetCompression(bool on) = 0;                    // -99935
    virtual CErrorState SetLength(uint64_t length) = 0;                 // -99996
    virtual CErrorState Flush() = 0;                                    // -99996
    virtual CErrorState Open(const char* path, uint32_t openFlags) = 0; // -99993
    virtual CErrorState Close() = 0;
    virtual CErrorState Delete(const char* path) = 0;                   // -99996
    virtual CErrorState Move(const char* oldPath, const char* newPath) = 0;  // -99996
    // Reads up to `count` bytes at `position` and tells in *moved how many
    // came (fewer only at the end of the file, which is no failure).
    // -99996 for the seek, -99992 for the read.
    virtual CErrorState Read(void* buf, uint64_t position, uint32_t count, uint32_t* moved) = 0;
    // Writes all `count` bytes or fails: -99996 for the seek, -99991.
    virtual CErrorState Write(const void* buf, uint64_t position, uint32_t count) = 0;

protected:
    CFileImp();

    bool mOpened = false;
    CString mPath;
    uint32_t mOpenFlags = 0;
};

class CFile : public CErrorState, public CHeapObject {
public:
    // Asks the factory for an implementation; its failure stays in the pair
    // and the file is not to be used.
    CFile();
    // Gives the implementation back, which closes an open file.
    virtual ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    bool IsOpened() const;
    const char* GetPath() const;

    CErrorState Open(const char* path, uint32_t openFlags);
    CErrorState Close();
    // Reads `count` bytes at `position`. A read that reaches the end of the
    // file succeeds with fewer bytes: *moved (when asked for) tells how many,
    // and the rest of the buffer is zero-filled, so no stale bytes pass for
    // data.
    CErrorState Read(void* buf, uint64_t position, uint32_t count, uint32_t* moved = nullptr);
    CErrorState Write(const void* buf, uint64_t position, uint32_t count);
    CErrorState GetSize(uint64_t* size);
    CErrorState GetFileIndex(uint64_t* index);
    CErrorState SetCompression(bool on);
    CErrorState SetLength(uint64_t length);
    CErrorState Flush();
    // Delete and Move need no open file.
    CErrorState Delete(const char* path);
    CErrorState Move(const char* oldPath, const char* newPath);

private:
    CFileImp* mImp = nullptr;
};

} // namespace Qvt
