// A thread of its own that encrypts one run of sectors at a time for a
// stream whose own thread meanwhile hands the run before to the file: a long
// write then takes about the longer of the two, not their sum. The caller
// starts a run and waits for it before it starts another or touches the
// context or the run's buffers; the context is used by one thread at a time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "Base/ErrorState.h"
#include "Shared/Cipher/CipherContext.h"

namespace Qvt {

class CSideEncryptor {
public:
    explicit CSideEncryptor(CCipherContext& context);
    // Waits for the thread to end (after the run under way, if any).
    ~CSideEncryptor();
    CSideEncryptor(const CSideEncryptor&) = delete;
    CSideEncryptor& operator=(const CSideEncryptor&) = delete;

    // EncryptSectors(firstSector, blockSize, out, in, count), on the thread.
    void Start(uint64_t firstSector, uint32_t blockSize, uint8_t* out, const uint8_t* in, uint32_t count);
    // Waits for the run started last and answers its pair.
    CErrorState Wait();

private:
    struct SRun {
        uint64_t firstSector = 0;
        uint32_t blockSize = 0;
        uint8_t* out = nullptr;
        const uint8_t* in = nullptr;
        uint32_t count = 0;
    };

    void Serve();

    CCipherContext& mContext;
    std::mutex mMutex;
    std::condition_variable mChanged;
    SRun mRun;
    bool mPending = false;
    bool mStopping = false;
    CErrorState mResult;
    std::thread mThread;
};

} // namespace Qvt
