// Members' files written beside the extraction: an archive of many small
// files spends as much in the file system's calls for each file (the write,
// the date, the close) as in decrypting and inflating it. The extraction
// creates each new file and inflates its member into memory, and this
// writer's thread writes, dates and closes it meanwhile, in order.
//
// The first file that fails stops the writing: every file queued after it
// is closed unwritten, and Drain names them, so the extraction can take
// them away again and end as it would have at that file.
#pragma once

#include <time.h>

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

namespace Qvt {

class CMemberFileWriter {
public:
    // A new file and what it gets.
    struct SFile {
        Posix::CUniqueFd fd;
        std::vector<uint8_t> data;
        // The last-write time, when the member's date is one.
        std::optional<timespec> date;
        bool readOnly = false;
        // Its name below the target, for Drain.
        std::string relative;
    };

    // Members no larger than this are inflated into memory and written
    // here; larger ones are written as they inflate.
    static constexpr uint64_t kLargestMember = 1 << 20;

    CMemberFileWriter();
    // Writes what is still queued, then ends the thread.
    ~CMemberFileWriter();
    CMemberFileWriter(const CMemberFileWriter&) = delete;
    CMemberFileWriter& operator=(const CMemberFileWriter&) = delete;

    // Queues `file`: its data, then its date, then the read-only attribute,
    // then the close. Waits while the queue is full.
    void Write(SFile file);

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

    void Run();
    static CErrorState WriteFile(SFile& file);

    std::mutex mMutex;
    std::condition_variable mWork;
    std::condition_variable mRoom;
    std::deque<SFile> mQueue;
    size_t mQueuedBytes = 0;
    bool mBusy = false;
    bool mStop = false;
    CErrorState mFailure;
    std::vector<std::string> mUnwritten;
    std::thread mThread;
};

} // namespace Qvt
