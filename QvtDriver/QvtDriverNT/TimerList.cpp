/*
 * Keeps a doubly linked list of count-down nodes under one spin lock and drives it from the SCSI
 * port's one-shot timer call. AddNode links a node and arms the port timer when it is not armed;
 * each TickRoutine call runs Tick once, and Tick rearms while nodes remain and the adapter exists.
 * Node methods reach the list through its singleton. mWalker, mCursor and mHeld let callbacks
 * unlink nodes during a tick and let other threads wait out a running callback.
 */
#include "QvtDriver/QvtDriverNT/TimerList.h"

#include "Base/QvtAssert.h"
#include "Platform/Kernel/SpinLock.h"
#include "QvtDriver/QvtDriverNT/DriverGlobals.h"

namespace Qvt {
namespace {

constexpr Nt::ULONG kTickMicroseconds = 1000;

} // namespace

CQvtTimerNode::~CQvtTimerNode()
{
    // Also for a node that is out of the list: a tick may still hold it.
    if (CQvtTimerList* list = CQvtTimerList::Instance())
        list->RemoveNode(this);
}

void CQvtTimerNode::Init(bool periodic, uint32_t period, Callback callback, void* context)
{
    // The fields are set under the list's lock when the list exists, so a tick never reads a
    // half-set node.
    CQvtTimerList* list = CQvtTimerList::Instance();
    if (list != nullptr)
        list->mLock.Lock();
    mPeriodic = periodic ? 1 : 0;
    mPeriod = period;
    mCallback = callback;
    mContext = context;
    mCountDown = period;
    if (list != nullptr)
        list->mLock.Unlock();
}

void CQvtTimerNode::Start()
{
    QVT_ASSERT(CQvtTimerList::Instance() != nullptr);
    CQvtTimerList::Instance()->AddNode(this, true);
}

void CQvtTimerNode::Stop()
{
    if (CQvtTimerList* list = CQvtTimerList::Instance())
        list->RemoveNode(this);
}

void CQvtTimerNode::Fire() const
{
    mCallback(mContext);
}

bool CQvtTimerNode::IsActive() const
{
    // Pairs with the release stores made when a node joins or leaves the list.
    return __atomic_load_n(&mList, __ATOMIC_ACQUIRE) != nullptr;
}

CQvtTimerList::CQvtTimerList()
{
    KeepFirstError(mLock.ErrorState());
}

CQvtTimerList::~CQvtTimerList()
{
    if (mLock.IsError())
        return;
    mLock.Lock();
    while (mHead != nullptr)
        UnlinkLocked(mHead);
    mLock.Unlock();
}

void CQvtTimerList::AddNode(CQvtTimerNode* node, bool restart)
{
    // The extension is read before the lock is taken; until the adapter exists it is null and the
    // list is left unarmed.
    Nt::PVOID deviceExtension = AdapterDeviceExtension();
    mLock.Lock();
    if (node->mList == nullptr) {
        node->mPrevious = nullptr;
        node->mNext = mHead;
        if (mHead != nullptr)
            mHead->mPrevious = node;
        else
            mTail = node;
        mHead = node;
        ++mCount;
        __atomic_store_n(&node->mList, this, __ATOMIC_RELEASE);
    }
    if (restart)
        node->mCountDown = node->mPeriod;
    // mArmed is claimed under the lock so that only one caller asks the port; the request itself
    // is made after the lock is released.
    const bool arm = !mArmed && deviceExtension != nullptr;
    if (arm)
        mArmed = true;
    mLock.Unlock();
    if (arm)
        ArmTimer(deviceExtension);
}

void CQvtTimerList::RemoveNode(CQvtTimerNode* node)
{
    const Nt::PKTHREAD self = Nt::KeGetCurrentThread();
    mLock.Lock();
    if (node->mList == this) {
        UnlinkLocked(node);
        mArmed = mCount != 0;
    }
    // The tick's own callbacks may remove any node; another thread waits
    // until the tick has let go of this one.
    while (mHeld == node && mWalker != self) {
        mLock.Unlock();
        Nt::YieldProcessor();
        mLock.Lock();
    }
    mLock.Unlock();
}

void CQvtTimerList::UnlinkLocked(CQvtTimerNode* node)
{
    // The tick's next node moves past a node that leaves during a callback.
    if (mCursor == node)
        mCursor = node->mNext;
    (node->mPrevious != nullptr ? node->mPrevious->mNext : mHead) = node->mNext;
    (node->mNext != nullptr ? node->mNext->mPrevious : mTail) = node->mPrevious;
    node->mPrevious = node->mNext = nullptr;
    --mCount;
    __atomic_store_n(&node->mList, nullptr, __ATOMIC_RELEASE);
}

void CQvtTimerList::Tick()
{
    mLock.Lock();
    QVT_ASSERT(mWalker == nullptr);
    mWalker = Nt::KeGetCurrentThread();
    mCursor = mHead;
    while (CQvtTimerNode* node = mCursor) {
        mCursor = node->mNext;
        // With period 3, a started node goes from 3 to 2 to 1 and fires on the third tick, then
        // reloads to 3; periods 0 and 1 fire every tick.
        if (node->mCountDown > 1) {
            --node->mCountDown;
            continue;
        }
        if (node->mPeriodic != 0)
            node->mCountDown = node->mPeriod;
        else
            UnlinkLocked(node);
        // The callback runs outside the lock from what the node held when
        // it was due; the node is held until the callback has returned.
        const CQvtTimerNode::Callback callback = node->mCallback;
        void* const context = node->mContext;
        mHeld = node;
        mLock.Unlock();
        callback(context);
        mLock.Lock();
        mHeld = nullptr;
    }
    mWalker = nullptr;
    Nt::PVOID deviceExtension = AdapterDeviceExtension();
    // The port's timer call is one-shot, so the timer is asked for again only while nodes remain.
    mArmed = mCount != 0 && deviceExtension != nullptr;
    const bool rearm = mArmed;
    mLock.Unlock();
    if (rearm)
        ArmTimer(deviceExtension);
}

uint32_t CQvtTimerList::Count()
{
    mLock.Lock();
    const uint32_t count = mCount;
    mLock.Unlock();
    return count;
}

bool CQvtTimerList::IsArmed()
{
    mLock.Lock();
    const bool armed = mArmed;
    mLock.Unlock();
    return armed;
}

void CQvtTimerList::TickRoutine(Nt::PVOID)
{
    if (CQvtTimerList* list = Instance())
        list->Tick();
}

void CQvtTimerList::ArmTimer(Nt::PVOID deviceExtension)
{
    if (deviceExtension != nullptr)
        Nt::ScsiPortNotification(Nt::RequestTimerCall, deviceExtension, &CQvtTimerList::TickRoutine,
                                 kTickMicroseconds);
}

} // namespace Qvt
