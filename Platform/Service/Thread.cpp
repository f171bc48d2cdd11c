/*
 * Each object's system thread starts at construction and parks in Body on a gate: Resume opens it
 * for Execute, the destructor turns a still-shut gate to Abandon so Body returns unrun, and joins
 * happen one at a time under mJoinMutex.
 */
#include "Platform/Service/Thread.h"

#include <system_error>

namespace Qvt::Service {
namespace {

std::atomic<uint32_t> gLastThreadId{0};

} // namespace

TThread::TThread()
{
    try {
        mThread = std::thread([this] { Body(); });
        // Ids count from 1, so 0 stays free for a thread the system refused.
        mThreadId = ++gLastThreadId;
    } catch (const std::system_error&) {
        mThreadId = 0;
    }
}

TThread::~TThread()
{
    {
        std::lock_guard lock(mMutex);
        if (mGate == EGate::Held)
            mGate = EGate::Abandon;
    }
    mChanged.notify_all();
    std::lock_guard join(mJoinMutex);
    if (mThread.joinable())
        mThread.join();
}

void TThread::Body()
{
    {
        std::unique_lock lock(mMutex);
        // The predicate lets a spurious wakeup go back to waiting.
        mChanged.wait(lock, [&] { return mGate != EGate::Held; });
        if (mGate == EGate::Abandon)
            return;
    }
    Execute();
}

void TThread::Resume()
{
    {
        std::lock_guard lock(mMutex);
        if (mGate == EGate::Held)
            mGate = EGate::Run;
    }
    mChanged.notify_all();
}

bool TThread::Suspend()
{
    return Suspended();
}

bool TThread::Suspended() const
{
    std::lock_guard lock(mMutex);
    return mGate == EGate::Held;
}

void TThread::WaitFor()
{
    {
        std::lock_guard lock(mMutex);
        // A parked thread would never end, so joining it would block for good.
        if (mGate == EGate::Held)
            return;
    }
    std::lock_guard join(mJoinMutex);
    if (mThread.joinable())
        mThread.join();
}

} // namespace Qvt::Service
