// CQvtTimerList: the count-down nodes that the SCSI port's 1 ms timer
// serves. Each tick counts every node down; a node that reaches its end
// fires its callback, outside the list's lock, and is then reloaded
// (periodic) or has already left the list (one-shot). The adapter's own
// periodic node watches for bus changes; a unit adds a one-shot node while a
// request waits for the timer to complete it.
//
// Membership is the node's own state, changed only under the list's lock.
// A tick never touches a node after it has left the list, and RemoveNode
// from another thread returns only once no tick holds the node (its
// callback has returned), so the node's owner may free it at once. Callers
// of RemoveNode therefore hold no lock that a callback takes.
#pragma once

#include <cstdint>

#include "Platform/Kernel/ScsiPort.h"
#include "Platform/Kernel/SystemThread.h"
#include "QvtDriver/QvtDriverNT/DriverComponent.h"
#include "QvtDriver/QvtDriverNT/DriverSingletons.h"
#include "Shared/Common/QvtSync.h"

namespace Qvt {

class CQvtTimerList;

class CQvtTimerNode : public CHeapObject {
public:
    using Callback = void (*)(void* context);

    CQvtTimerNode() = default;
    // Leaves the list, and waits for a tick that still holds the node.
    ~CQvtTimerNode();
    CQvtTimerNode(const CQvtTimerNode&) = delete;
    CQvtTimerNode& operator=(const CQvtTimerNode&) = delete;

    // Period in ticks; the count-down starts from it.
    void Init(bool periodic, uint32_t period, Callback callback, void* context);
    // Count-down := period, then into the list.
    void Start();
    void Stop();
    void Fire() const;

    bool IsActive() const;

private:
    friend class CQvtTimerList;

    CQvtTimerNode* mPrevious = nullptr;
    CQvtTimerNode* mNext = nullptr;
    uint32_t mCountDown = 0;
    CQvtTimerList* mList = nullptr; // the list the node is in; null when out
    uint32_t mPeriodic = 0;
    uint32_t mPeriod = 0;
    Callback mCallback = nullptr;
    void* mContext = nullptr;
};

class CQvtTimerList : public CQvtDriverComponent, public CQvtSingleton<CQvtTimerList> {
public:
    CQvtTimerList();
    // Nodes still listed leave the list.
    ~CQvtTimerList() override;

    // Into the list once (at the head); arms the port's timer when it was
    // not armed. `restart` sets the node's count-down to its period.
    void AddNode(CQvtTimerNode* node, bool restart = false);
    void RemoveNode(CQvtTimerNode* node);
    // The tick routine's work: one tick for every node.
    void Tick();

    uint32_t Count();
    bool IsArmed();

    // What the port calls once per armed period.
    static void TickRoutine(Nt::PVOID deviceExtension);

private:
    friend class CQvtTimerNode;

    void UnlinkLocked(CQvtTimerNode* node);
    // Asks the port for one tick in 1 ms, through the adapter's device
    // extension (before the adapter exists there is no port to ask).
    static void ArmTimer(Nt::PVOID deviceExtension);

    CSpinLock mLock;
    bool mArmed = false;
    CQvtTimerNode* mHead = nullptr;
    CQvtTimerNode* mTail = nullptr;
    uint32_t mCount = 0;
    // The tick in progress: its thread, the next node it visits and the
    // node whose callback runs.
    Nt::PKTHREAD mWalker = nullptr;
    CQvtTimerNode* mCursor = nullptr;
    CQvtTimerNode* mHeld = nullptr;
};

} // namespace Qvt
