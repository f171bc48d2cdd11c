// A few threads that run the pieces of one transfer side by side, so that a
// read of many commands keeps several of them in flight to the driver host
// instead of waiting for each answer before the next is sent. The caller
// works on the pieces too; a pool serves one batch at a time per caller and
// several callers at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Qvt::DriveView {

class CCommandPool {
public:
    explicit CCommandPool(size_t helpers);
    ~CCommandPool();
    CCommandPool(const CCommandPool&) = delete;
    CCommandPool& operator=(const CCommandPool&) = delete;

    // Runs piece(0) .. piece(count - 1), each once, on the caller's thread
    // and the pool's, and answers when all have ended: 0, or the error of
    // the first piece (in order) that failed.
    [[nodiscard]] int Run(size_t count, const std::function<int(size_t)>& piece);

private:
    struct SBatch;
    // Takes pieces of `batch` until none are left; the lock is held on entry
    // and on return.
    static void Work(SBatch& batch, std::unique_lock<std::mutex>& lock);
    void Serve();

    std::mutex mMutex;
    std::condition_variable mWork;
    std::vector<SBatch*> mBatches; // running; their callers take them off
    bool mEnding = false;
    std::vector<std::thread> mHelpers;
};

} // namespace Qvt::DriveView
