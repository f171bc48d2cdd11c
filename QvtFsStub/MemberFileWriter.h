// Members' files written beside the extraction: an archive of many small
// files spends as much in the file system's calls for each file (the write,
// the date, the close) as in decrypting and inflating it. The extraction
// creates each new file and inflates its member into memory, and this
// writer's thread writes, dates and closes it meanwhile, in order.
//
// Given the archive's extended header, the writer also inflates members:
// a file may come with the member's stored bytes in place of its data. The
// extraction hands it a member so while the writer's queue is short, and
// inflates the member itself otherwise, so that both threads stay busy.
//
// The first file that fails stops the writing: every file queued after it
// is closed unwritten, and Drain names them, so the extraction can take
// them away again and end as it would have at that file.
#pragma once

#include <time.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Base/ErrorState.h"
#include "Platform/Posix/UniqueFd.h"
#include "Shared/Compress/CompressContext.h"
#include "Shared/FsArchive/FSHeader.h"

namespace Qvt {

class CMemberFileWriter {
public:
    // A new file and what it gets.
    struct SFile {
        Posix::CUniqueFd fd;
        std::vector<uint8_t> data;
        // When set, `data` holds the stored bytes of the member with this
        // header (the archive's, kept until Drain), which the writer inflates
        // and checks before it writes. A member that fails keeps in its file
        // what was inflated, without date or attribute, and its failure is
        // the writer's.
        const CFSMemberHeader* stored = nullptr;
        // The last-write time, when the member's date is one.
        std::optional<timespec> date;
        bool readOnly = false;
        // Its name below the target, for Drain.
        std::string relative;
    };

    // Members no larger than this are inflated into memory and written
    // here; larger ones are written as they inflate.
    static constexpr uint64_t kLargestMember = 1 << 20;

    // A writer of inflated data only.
    CMemberFileWriter();
    // A writer that also inflates the stored bytes of the archive `archive`
    // describes (its compressor); it inflates nothing when that compressor
    // cannot be had.
    explicit CMemberFileWriter(const CFSMainHeaderEx& archive);
    // Writes what is still queued, then ends the thread.
    ~CMemberFileWriter();
    CMemberFileWriter(const CMemberFileWriter&) = delete;
    CMemberFileWriter& operator=(const CMemberFileWriter&) = delete;

    // Queues `file`: its data, then its date, then the read-only attribute,
    // then the close. Waits while the queue is full.
    void Write(SFile file);

    // Whether a member's stored bytes are best queued now: the writer
    // inflates, and has few files queued.
    bool TakesStoredData() const
    {
        return mCompress.IsInitialized() && mQueuedFiles.load(std::memory_order_relaxed) < kStoredBelow;
    }

    // Waits until every queued file is done. Answers the first failure
    // (-99991 with the system error: a write the disk takes none of is a
    // full disk; also a failed close), with the names of the files queued
    // after it, which were closed unwritten, in `unwritten`; success and no
    // names otherwise. A failure stays: later files are not written either.
    CErrorState Drain(std::vector<std::string>& unwritten);

private:
    static constexpr size_t kQueuedBytes = 8 << 20;
    static constexpr size_t kQueuedFiles = 512;
    // What the queue holds when the thread is woken.
    static constexpr size_t kBatchBytes = 256 << 10;
    static constexpr size_t kBatchFiles = 32;

    // Files queued beyond which the extraction inflates members itself:
    // enough that the writer, woken for a batch, always has a next one.
    static constexpr size_t kStoredBelow = 2 * kBatchFiles;

    void Run();
    CErrorState WriteFile(SFile& file);
    // The bytes a queued file holds in memory until it is written.
    static size_t Weight(const SFile& file);

    std::mutex mMutex;
    std::condition_variable mWork;
    std::condition_variable mRoom;
    std::deque<SFile> mQueue;
    size_t mQueuedBytes = 0;
    // The queue's length plus the file being written, read without the lock.
    std::atomic<size_t> mQueuedFiles = 0;
    // Used by the writer's thread only: the decompressor and the inflated
    // bytes of the member at hand.
    CCompressContext mCompress;
    std::vector<uint8_t> mInflated;
    bool mBusy = false;
    bool mStop = false;
    CErrorState mFailure;
    std::vector<std::string> mUnwritten;
    std::thread mThread;
};

} // namespace Qvt
