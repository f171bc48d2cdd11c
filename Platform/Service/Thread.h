// The class library's thread class: a system thread that runs Execute once.
// It is always made suspended (a derived object is whole before its Execute
// can run) and starts at Resume; Terminate raises a flag that Execute looks
// at, and WaitFor joins the thread, so nothing of it runs afterwards.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace Qvt::Service {

class TThread {
public:
    TThread();
    // Joins the system thread. One that never started is let go without
    // running Execute; one that runs must have been ended by the derived
    // class (Terminate, whatever wakes it, WaitFor), whose members Execute
    // uses.
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Starts Execute; once started, further calls do nothing.
    void Resume();
    // A thread that runs cannot be stopped where it stands here: false, and
    // it runs on. True for one that has not started.
    bool Suspend();
    bool Suspended() const;

    // Asks Execute to end; any thread.
    void Terminate() { mTerminated = true; }
    bool Terminated() const { return mTerminated; }

    // Waits until Execute has ended; at once for a thread that never
    // started. Never from the thread itself.
    void WaitFor();

    // Non-zero, and unique in the process, from creation for as long as the
    // object lives; 0 when the system could not make the thread.
    uint32_t ThreadID() const { return mThreadId; }

protected:
    // The thread's work; must not throw.
    virtual void Execute() = 0;

private:
    enum class EGate : uint8_t { Held, Run, Abandon };

    void Body();

    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    std::mutex mJoinMutex; // one joins at a time
    EGate mGate = EGate::Held;
    std::atomic<bool> mTerminated{false};
    uint32_t mThreadId = 0;
    std::thread mThread;
};

} // namespace Qvt::Service
