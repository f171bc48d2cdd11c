/*
 * Runs EncryptSectors for one run at a time on a worker thread. A single mutex and condition
 * variable pass each run to the thread and its result back. Start stores the run and sets the
 * pending flag. Serve copies the run, encrypts with the lock released, then stores the result and
 * clears the flag. Wait blocks until that flag is clear.
 */
#include "Shared/Image/SideEncryptor.h"

#include "Base/QvtAssert.h"

namespace Qvt {

CSideEncryptor::CSideEncryptor(CCipherContext& context) : mContext(context), mThread([this] { Serve(); }) {}

CSideEncryptor::~CSideEncryptor()
{
    {
        std::lock_guard lock(mMutex);
        mStopping = true;
    }
    mChanged.notify_all();
    mThread.join();
}

void CSideEncryptor::Start(uint64_t firstSector, uint32_t blockSize, uint8_t* out, const uint8_t* in,
                           uint32_t count)
{
    {
        std::lock_guard lock(mMutex);
        QVT_ASSERT(!mPending);
        mRun = {firstSector, blockSize, out, in, count};
        mPending = true;
    }
    mChanged.notify_all();
}

CErrorState CSideEncryptor::Wait()
{
    std::unique_lock lock(mMutex);
    mChanged.wait(lock, [this] { return !mPending; });
    return mResult;
}

void CSideEncryptor::Serve()
{
    std::unique_lock lock(mMutex);
    for (;;) {
        mChanged.wait(lock, [this] { return mPending || mStopping; });
        // A stop request takes effect only when no run is pending, so a run that has started
        // always finishes before the thread ends.
        if (!mPending)
            return;
        const SRun run = mRun;
        lock.unlock();
        const CErrorState result = mContext.EncryptSectors(run.firstSector, run.blockSize, run.out, run.in, run.count);
        lock.lock();
        mResult = result;
        mPending = false;
        mChanged.notify_all();
    }
}

} // namespace Qvt
