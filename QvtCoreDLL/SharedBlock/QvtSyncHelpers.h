// The scope guards around the system's named mutexes and the shared block.
//
// CSyncMutexHelper holds one named mutex for a scope: it waits at most
// 10000 ms at construction and releases at destruction only when the wait
// succeeded. CQvtShareMemoryHelper holds one access to the shared block:
// either it opens the block itself (and closes it again), or it locks the
// block that the caller keeps open. Callers test the guard's error pair
// before they touch what it guards.
//
// Each guard runs on a module's calls (SharedBlockCalls.h); the forms
// without them use the core's own.
#pragma once

#include "Base/ErrorState.h"
#include "Base/Win32Types.h"
#include "QvtCoreDLL/SharedBlock/QvtSharedBlock.h"
#include "QvtCoreDLL/SharedBlock/SharedBlockCalls.h"

namespace Qvt {

class SharedMemory;

class CSyncMutexHelper : public CErrorState {
public:
    // The wait's pair: {0, 0} when the mutex is held.
    explicit CSyncMutexHelper(Win32::HANDLE mutex);
    CSyncMutexHelper(ISharedBlockCalls& calls, Win32::HANDLE mutex);
    ~CSyncMutexHelper();
    CSyncMutexHelper(const CSyncMutexHelper&) = delete;
    CSyncMutexHelper& operator=(const CSyncMutexHelper&) = delete;

private:
    ISharedBlockCalls& mCalls;
    Win32::HANDLE mMutex;
};

class CQvtShareMemoryHelper : public CErrorState {
public:
    // Opens the block (QvtOpenSharedMemory), then waits on its mutex and
    // gets the block; the pair holds the first failure.
    CQvtShareMemoryHelper();
    explicit CQvtShareMemoryHelper(ISharedBlockCalls& calls);
    // Waits on the mutex of the block the caller holds open, then gets the
    // block.
    CQvtShareMemoryHelper(SharedMemory* sharedMem, Win32::HANDLE mutex);
    CQvtShareMemoryHelper(ISharedBlockCalls& calls, SharedMemory* sharedMem, Win32::HANDLE mutex);
    // Releases the mutex when it was obtained, and closes the block when this
    // guard opened it.
    ~CQvtShareMemoryHelper();
    CQvtShareMemoryHelper(const CQvtShareMemoryHelper&) = delete;
    CQvtShareMemoryHelper& operator=(const CQvtShareMemoryHelper&) = delete;

    // The block, while the pair is clear; else null.
    QvtSharedBlock* Block() const { return mBlock; }

private:
    void LockAndGet();

    ISharedBlockCalls& mCalls;
    bool mOpened = false;
    SharedMemory* mSharedMem = nullptr;
    Win32::HANDLE mMutex = nullptr;
    bool mWaited = false;
    QvtSharedBlock* mBlock = nullptr;
};

} // namespace Qvt
