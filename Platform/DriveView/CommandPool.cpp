/*
 * Runs the numbered pieces of a batch on the caller's thread and on helpers that share one mutex.
 * Run publishes a stack-held SBatch in mBatches, wakes the helpers and works on it itself, while
 * Serve has each helper take pieces of the first open batch. Run removes its batch only when no
 * piece is running, so no helper touches the SBatch after Run returns.
 */
#include "Platform/DriveView/CommandPool.h"

#include <algorithm>

namespace Qvt::DriveView {

struct CCommandPool::SBatch {
    const std::function<int(size_t)>* piece = nullptr;
    size_t count = 0;
    size_t next = 0;    // the first piece nobody has taken
    size_t running = 0; // pieces taken and not yet ended
    // The index of the lowest failed piece so far; it has meaning only while `error` is nonzero.
    size_t failedAt = 0;
    int error = 0;
    std::condition_variable ended;
};

CCommandPool::CCommandPool(size_t helpers)
{
    for (size_t i = 0; i < helpers; ++i)
        mHelpers.emplace_back([this] { Serve(); });
}

CCommandPool::~CCommandPool()
{
    {
        std::lock_guard lock(mMutex);
        mEnding = true;
    }
    mWork.notify_all();
    for (std::thread& helper : mHelpers)
        helper.join();
}

int CCommandPool::Run(size_t count, const std::function<int(size_t)>& piece)
{
    if (count == 0)
        return 0;
    // With one piece or no helpers, the pieces run inline and in order without the lock, stopping
    // at the first failure.
    if (count == 1 || mHelpers.empty()) {
        for (size_t i = 0; i < count; ++i)
            if (const int error = piece(i); error != 0)
                return error;
        return 0;
    }
    SBatch batch;
    batch.piece = &piece;
    batch.count = count;
    std::unique_lock lock(mMutex);
    mBatches.push_back(&batch);
    mWork.notify_all();
    Work(batch, lock);
    // Work has already used up `next`, so `running` reaching 0 means that every piece the helpers
    // took has ended.
    batch.ended.wait(lock, [&] { return batch.running == 0; });
    mBatches.erase(std::find(mBatches.begin(), mBatches.end(), &batch));
    return batch.error;
}

void CCommandPool::Work(SBatch& batch, std::unique_lock<std::mutex>& lock)
{
    while (batch.next < batch.count) {
        const size_t index = batch.next++;
        ++batch.running;
        lock.unlock();
        const int error = (*batch.piece)(index);
        lock.lock();
        // Pieces can end out of order: if piece 5 fails and then piece 2 fails, piece 2's error is
        // kept.
        if (error != 0 && (batch.error == 0 || index < batch.failedAt)) {
            batch.error = error;
            batch.failedAt = index;
        }
        // Once a piece failed the rest are not started.
        if (batch.error != 0)
            batch.next = batch.count;
        if (--batch.running == 0 && batch.next == batch.count)
            batch.ended.notify_all();
    }
}

void CCommandPool::Serve()
{
    std::unique_lock lock(mMutex);
    const auto open = [&] {
        return std::find_if(mBatches.begin(), mBatches.end(),
                            [](const SBatch* batch) { return batch->next < batch->count; });
    };
    for (;;) {
        mWork.wait(lock, [&] { return mEnding || open() != mBatches.end(); });
        // Once the pool is ending, a helper returns even if batches are still open.
        if (mEnding)
            return;
        Work(**open(), lock);
    }
}

} // namespace Qvt::DriveView
