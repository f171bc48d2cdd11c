// Named kernel objects shared between processes. Each object is one file in
// a folder of the state root (docs/state-root.md, run/objects): a header page
// that names the object and its kind, where a mutex keeps its process-shared
// pthread mutex and its abandoned mark, then a mapping's data.
//
// The object lives while a process has it open: each process that opened it
// holds an OFD read lock on its file. Opens, creations and last closes run
// under an exclusive flock on the folder; whoever finds there that no other
// descriptor holds a lock knows the object is gone, so an opener removes the
// leftover of a killed process, a creator makes the file afresh and the last
// closer removes it. Within a process one open file serves every handle.
//
// This is the machinery under CreateMutexA and the file-mapping calls; the
// system's own code never calls it.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Base/Win32Types.h"

namespace Qvt::Win32 {

enum class ENamedObjectKind : uint32_t { Mutex = 1, Mapping = 2 };

// The longest name the calls take; a longer one is ERROR_FILENAME_EXCED_RANGE.
inline constexpr size_t kMaxObjectNameLength = 260;

struct SNamedObjectRequest {
    const char* name = nullptr;  // the name the caller gave, prefix included
    ENamedObjectKind kind = ENamedObjectKind::Mutex;
    uint64_t dataSize = 0;       // a new mapping's size in bytes
    bool create = false;         // make it when absent (else ERROR_FILE_NOT_FOUND)
    bool everyone = false;       // a new object is open to every user (0666), else to its creator (0600)
    bool writable = true;        // open for writing; a mutex always is
    bool ownNewMutex = false;    // a new mutex is locked by the calling thread before anyone can see it
};

struct SNamedObjectOutcome {
    bool existed = false;     // a live object was found
    bool ownsMutex = false;   // the new mutex is locked by the calling thread
};

class CNamedObjectFile {
    struct SPrivate {};

public:
    // Opens the object, or creates it when the request says so. Null with the
    // last error set: ERROR_FILE_NOT_FOUND (no such object),
    // ERROR_INVALID_HANDLE (the name is held by another kind, or its file is
    // not a sound object file), ERROR_ACCESS_DENIED (another user's object
    // not open to everyone), ERROR_FILENAME_EXCED_RANGE, ERROR_INVALID_NAME
    // (nothing after the prefix), or the file system's reason.
    static std::shared_ptr<CNamedObjectFile> Open(const SNamedObjectRequest& request, SNamedObjectOutcome& outcome);

    CNamedObjectFile(SPrivate, std::string folder, std::string fileName, int fd, ENamedObjectKind kind,
                     uint64_t dataSize, bool writable);
    // The last close in this process: removes the file when no other process
    // holds it.
    ~CNamedObjectFile();
    CNamedObjectFile(const CNamedObjectFile&) = delete;
    CNamedObjectFile& operator=(const CNamedObjectFile&) = delete;

    ENamedObjectKind Kind() const { return mKind; }
    bool Writable() const { return mWritable; }
    int Descriptor() const { return mFd; }
    // Where the data starts in the file (one page), and its size.
    uint64_t DataOffset() const;
    uint64_t DataSize() const { return mDataSize; }
    // A mutex's pthread mutex, in the header page mapped for the object's
    // life, and beside it the word where a thread that ended owning it marks
    // it abandoned (read and written only by the mutex's owner).
    pthread_mutex_t* Mutex() const { return mMutex; }
    uint32_t* AbandonedMark() const { return mAbandonedMark; }

private:
    friend class CNamedObjectTable;
    void PrepareFork();
    void AfterFork(bool inParent);

    const std::string mFolder;
    const std::string mFileName;
    int mFd;
    int mForkFd = -1; // the parent's open file across a fork
    const ENamedObjectKind mKind;
    const uint64_t mDataSize;
    const bool mWritable;
    void* mHeaderPage = nullptr;
    pthread_mutex_t* mMutex = nullptr;
    uint32_t* mAbandonedMark = nullptr;
};

// The file name of an object's name within its folder: bytes outside
// [A-Za-z0-9_-] as %XX, and a name whose escaped form is long as '#' and a
// 64-bit hash of the name in hex.
std::string NamedObjectFileName(std::string_view name);

} // namespace Qvt::Win32
