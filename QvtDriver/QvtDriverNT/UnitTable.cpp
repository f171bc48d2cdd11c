/*
 * Keeps the driver's virtual units in a doubly linked list in creation order, guarded by one spin
 * lock that each lookup and each list change holds only for its own scope. Units come from the
 * platform factory and are appended. SetDeviceCounts marks surplus units removal-pending and
 * creates missing ones at free targets. SaveConfiguration then writes the list to the registry,
 * and WaitForBusSettle raises the bus-change flag and polls the units' flags. DeleteGoneUnits
 * later unlinks and deletes units flagged gone, and LoadConfiguration rebuilds the list from the
 * saved value.
 */
#include "QvtDriver/QvtDriverNT/UnitTable.h"

#include "QvtDriver/QvtDriverNT/AspiFacade.h"
#include "QvtDriver/QvtDriverNT/DriverGlobals.h"
#include "QvtDriver/QvtDriverNT/ImageChain.h"
#include "QvtDriver/QvtDriverNT/KernelServices.h"
#include "QvtDriver/QvtDriverNT/LogicalUnit.h"
#include "QvtDriver/QvtDriverNT/PlatformFactory.h"
#include "QvtDriver/QvtDriverNT/RegistryStore.h"

namespace Qvt {
namespace {

constexpr const Nt::WCHAR* kConfigurationValue = u"Configuration";

// Three rounds of one second each bound the settle wait at about three seconds, after which the
// table stops waiting either way.
constexpr uint32_t kSettleRounds = 3;
constexpr uint32_t kSettleWaitMilliseconds = 1000;

// Holds the table's lock for a scope.
class CLockScope {
public:
    explicit CLockScope(CSpinLock& lock) : mLock(lock) { mLock.Lock(); }
    ~CLockScope() { mLock.Unlock(); }
    CLockScope(const CLockScope&) = delete;
    CLockScope& operator=(const CLockScope&) = delete;

private:
    CSpinLock& mLock;
};

// Answered when there is no Parameters path, in the same registry-operation shape as a failed
// registry access, so callers handle both alike.
CErrorState ParametersError()
{
    return CErrorState(eQvtError_RegistryOperation, static_cast<uint32_t>(Nt::STATUS_OBJECT_NAME_NOT_FOUND));
}

} // namespace

CQvtUnitTable::CQvtUnitTable()
{
    SetErrorState(mLock);
}

CQvtUnitTable::~CQvtUnitTable()
{
    // Reads the next link before freeing the current one; units are deleted straight away, without
    // going through RemoveUnit.
    while (SLink* link = mHead) {
        mHead = link->next;
        delete link->unit;
        delete link;
    }
    mTail = nullptr;
    mCount = 0;
}

// The lookup rule: a unit that is not gone is always found. A gone unit is found only when it is
// also removal-pending and the caller includes those. With both flags set and
// includeRemovalPending true, the unit is found; with gone alone, it never is.
bool CQvtUnitTable::CountsAsPresent(uint32_t flags, bool includeRemovalPending)
{
    if ((flags & CQvtLogicalUnit::kGone) == 0)
        return true;
    return includeRemovalPending && (flags & CQvtLogicalUnit::kRemovalPending) != 0;
}

// The counting rule, which differs from lookups: a gone unit never counts, even when
// removal-pending. A unit that is removal-pending but not gone counts only when the caller
// includes such units.
bool CQvtUnitTable::IsCounted(uint32_t flags, bool includeRemovalPending)
{
    return (flags & CQvtLogicalUnit::kGone) == 0 &&
           (includeRemovalPending || (flags & CQvtLogicalUnit::kRemovalPending) == 0);
}

CQvtLogicalUnit* CQvtUnitTable::FindUnitByPath(uint8_t pathId, uint8_t targetId, uint8_t lun,
                                               bool includeRemovalPending)
{
    CLockScope scope(mLock);
    for (SLink* link = mHead; link != nullptr; link = link->next) {
        CQvtLogicalUnit* unit = link->unit;
        if (unit->PathId() == pathId && unit->TargetId() == targetId && unit->Lun() == lun &&
            CountsAsPresent(unit->Flags(), includeRemovalPending))
            return unit;
    }
    return nullptr;
}

CQvtLogicalUnit* CQvtUnitTable::FindUnit(uint32_t address, bool includeRemovalPending)
{
    // The address is split by bytes: for example, 0x00050000 gives path 0, target 5 and LUN 0.
    // Byte 0 is ignored.
    return FindUnitByPath(static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address >> 16),
                          static_cast<uint8_t>(address >> 24), includeRemovalPending);
}

uint32_t CQvtUnitTable::CountUnits(bool includeRemovalPending)
{
    CLockScope scope(mLock);
    uint32_t count = 0;
    for (SLink* link = mHead; link != nullptr; link = link->next)
        count += IsCounted(link->unit->Flags(), includeRemovalPending) ? 1 : 0;
    return count;
}

CQvtLogicalUnit* CQvtUnitTable::GetUnitByIndex(uint32_t index, bool includeRemovalPending)
{
    CLockScope scope(mLock);
    // mCount counts every link, gone and removal-pending ones included, so this only rejects
    // indexes past the whole list; the walk below answers null when fewer units count.
    if (index >= mCount)
        return nullptr;
    for (SLink* link = mHead; link != nullptr; link = link->next) {
        if (!IsCounted(link->unit->Flags(), includeRemovalPending))
            continue;
        // Only counted units use up an index; skipped units leave it unchanged.
        if (index == 0)
            return link->unit;
        --index;
    }
    return nullptr;
}

CErrorState CQvtUnitTable::FindFreeTarget(uint8_t& pathId, uint8_t& targetId, uint8_t& lun)
{
    pathId = 0;
    lun = 0;
    for (uint32_t target = 0; target < kBusTargets; ++target) {
        // Removal-pending units are included, so a target whose unit is still being taken down is
        // not handed out again. Each probe takes and drops the lock, so the answer relies on list
        // changes running one at a time.
        if (FindUnitByPath(0, static_cast<uint8_t>(target), 0, true) == nullptr) {
            targetId = static_cast<uint8_t>(target);
            return {};
        }
    }
    // 0xFF can never be a real target, since targets run from 0 to 31.
    targetId = 0xFF;
    return CErrorState(eQvtError_NoTargetId);
}

CErrorState CQvtUnitTable::CreateUnit(bool isDisk, uint8_t pathId, uint8_t targetId, uint8_t lun,
                                      CQvtLogicalUnit** created)
{
    if (created != nullptr)
        *created = nullptr;
    SLink* link = new SLink;
    if (link == nullptr)
        return CErrorState(eQvtError_OutOfMemory);
    CQvtLogicalUnit* unit = nullptr;
    // When the factory fails, the link is freed and nothing is added to the list.
    if (const CErrorState error = CQvtPlatformFactory::Instance()->CreateUnit(isDisk, &unit); error.IsError()) {
        delete link;
        return error;
    }
    // The address is set before the unit is linked, so no lookup can see the unit at a wrong
    // address.
    unit->SetAddress(pathId, targetId, lun);
    link->unit = unit;
    {
        CLockScope scope(mLock);
        // The new link becomes the old tail's successor, or the head when the list is empty; all
        // of this happens under the lock.
        link->previous = mTail;
        (mTail != nullptr ? mTail->next : mHead) = link;
        mTail = link;
        ++mCount;
    }
    if (created != nullptr)
        *created = unit;
    return {};
}

CErrorState CQvtUnitTable::CreateUnitAtFreeTarget(bool isDisk)
{
    uint8_t pathId = 0, targetId = 0, lun = 0;
    const CErrorState error = FindFreeTarget(pathId, targetId, lun);
    if (error.IsError())
        return error;
    return CreateUnit(isDisk, pathId, targetId, lun);
}

CErrorState CQvtUnitTable::SetDeviceCounts(uint32_t diskCount, uint32_t cdCount)
{
    uint32_t disks = 0, cds = 0;
    {
        CLockScope scope(mLock);
        for (SLink* link = mHead; link != nullptr; link = link->next) {
            CQvtLogicalUnit* unit = link->unit;
            // Only units that are neither gone nor removal-pending are counted, so units marked by
            // an earlier call are not kept a second time.
            if (!IsCounted(unit->Flags(), false))
                continue;
            const bool isDisk = unit->GetUnitKind() == CQvtLogicalUnit::eUnitKind_Disk;
            uint32_t& found = isDisk ? disks : cds;
            // For example, with diskCount 1 and three live disks, the first disk is kept, and the
            // second and third push the count past 1. They are marked removal-pending and
            // never-inquired, which keeps AllSettled waiting for them.
            if (++found > (isDisk ? diskCount : cdCount))
                unit->ChangeFlags(CQvtLogicalUnit::kRemovalPending | CQvtLogicalUnit::kNeverInquired, 0);
        }
    }
    // disks and cds hold the numbers of live units found; when both match, nothing was marked and
    // nothing is missing, so there is no save and no bus change.
    if (disks == diskCount && cds == cdCount)
        return {};

    CErrorState error;
    // Creation stops at the first failure; if a disk could not be made, CD units are not
    // attempted.
    for (uint32_t i = disks; i < diskCount && error.IsntError(); ++i)
        error = CreateUnitAtFreeTarget(true);
    for (uint32_t i = cds; i < cdCount && error.IsntError(); ++i)
        error = CreateUnitAtFreeTarget(false);
    // What was done is saved and announced even when a unit found no target,
    // so that neither the surplus nor the new units are left half made.
    const CErrorState saved = SaveConfiguration();
    const CErrorState settled = WaitForBusSettle();
    error.KeepFirstError(saved);
    error.KeepFirstError(settled);
    return error;
}

bool CQvtUnitTable::AllSettled()
{
    CLockScope scope(mLock);
    for (SLink* link = mHead; link != nullptr; link = link->next) {
        const uint32_t flags = link->unit->Flags();
        // A unit is settled when it is inquired without the never-inquired mark, or gone without
        // the removal-pending mark. Any other unit keeps the wait going.
        const bool inquired = (flags & (CQvtLogicalUnit::kInquired | CQvtLogicalUnit::kNeverInquired)) ==
                              CQvtLogicalUnit::kInquired;
        const bool gone = (flags & (CQvtLogicalUnit::kGone | CQvtLogicalUnit::kRemovalPending)) ==
                          CQvtLogicalUnit::kGone;
        if (!inquired && !gone)
            return false;
    }
    return true;
}

CErrorState CQvtUnitTable::WaitForBusSettle()
{
#ifdef QVT_DRIVER_WIN9X
    // Windows 9x finds new units only when its device tree is enumerated
    // again.
    if (CErrorState error = CQvtAspiFacade::Instance()->AnnounceUnitSetChange(); error.IsError())
        return error;
#else
    // The flag is raised before the wait, so the port's rescan can inquire the units while this
    // loop polls them.
    SetBusChange();
#endif
    // The loop sleeps first and then checks; it ends early once everything has settled.
    for (uint32_t round = 0; round < kSettleRounds; ++round) {
        DelayMilliseconds(kSettleWaitMilliseconds);
        if (AllSettled())
            break;
    }
    return {};
}

CErrorState CQvtUnitTable::RemoveUnit(CQvtLogicalUnit* unit)
{
    SLink* found = nullptr;
    {
        CLockScope scope(mLock);
        for (SLink* link = mHead; link != nullptr && found == nullptr; link = link->next) {
            if (link->unit == unit)
                found = link;
        }
        if (found != nullptr) {
            (found->previous != nullptr ? found->previous->next : mHead) = found->next;
            (found->next != nullptr ? found->next->previous : mTail) = found->previous;
            --mCount;
        }
    }
    // The link is freed and the medium released after the table's lock has been dropped.
    delete found;
    const CErrorState error = unit->ReleaseMedium(true, true);
    if (error.IsntError())
        delete unit;
    return error;
}

CQvtLogicalUnit* CQvtUnitTable::NextUnit(CQvtLogicalUnit* unit)
{
    CLockScope scope(mLock);
    // Null starts the walk at the head.
    if (unit == nullptr)
        return mHead != nullptr ? mHead->unit : nullptr;
    for (SLink* link = mHead; link != nullptr; link = link->next) {
        // A unit no longer in the list gives null, which ends the caller's walk.
        if (link->unit == unit)
            return link->next != nullptr ? link->next->unit : nullptr;
    }
    return nullptr;
}

CErrorState CQvtUnitTable::DeleteGoneUnits()
{
    // The walk goes through NextUnit instead of holding the lock throughout, because RemoveUnit
    // takes the lock itself and releases media.
    CQvtLogicalUnit* unit = NextUnit(nullptr);
    while (unit != nullptr) {
        // The successor is read before the unit may go.
        CQvtLogicalUnit* next = NextUnit(unit);
        if ((unit->Flags() & CQvtLogicalUnit::kGone) != 0) {
            const CErrorState error = RemoveUnit(unit);
            if (error.IsError())
                return error;
        }
        unit = next;
    }
    return {};
}

CErrorState CQvtUnitTable::SaveConfiguration()
{
    SQvtConfiguration configuration;
    // The reserved word is written back exactly as it was last read.
    configuration.reserved = mReserved;
    {
        CLockScope scope(mLock);
        // The walk stops at 32 entries, the most that an encoded value may hold.
        for (SLink* link = mHead; link != nullptr && configuration.count < kBusTargets; link = link->next) {
            CQvtLogicalUnit* unit = link->unit;
            if (!IsCounted(unit->Flags(), false))
                continue;
            configuration.entries[configuration.count++] = {unit->GetUnitKind() == CQvtLogicalUnit::eUnitKind_Disk,
                                                            unit->PathId(), unit->TargetId(), unit->Lun()};
        }
    }
    uint8_t value[kConfigurationMaxSize];
    const uint32_t size = EncodeConfiguration(configuration, value);

    // The path is looked up again for the store, and the value is encoded before the path is
    // checked.
    if (ParametersPath() == nullptr)
        return ParametersError();
    CQvtRegistryStore store(ParametersPath()->View());
    if (store.IsError())
        return store.ErrorState();
    return store.SaveBlob(kConfigurationValue, value, size);
}

CErrorState CQvtUnitTable::LoadConfiguration()
{
    if (ParametersPath() == nullptr)
        return ParametersError();
    CQvtRegistryStore store(ParametersPath()->View());
    if (store.IsError())
        return store.ErrorState();
    CArray<uint8_t, 1> payload;
    uint32_t length = 0;
    CErrorState error = store.LoadBlob(kConfigurationValue, payload, length);
    if (error.IsError())
        return error;

    SQvtConfiguration configuration;
    error = DecodeConfiguration(payload.Data(), length, configuration);
    if (error.IsError())
        return error;
    // The reserved word is kept so the next save writes it back unchanged.
    mReserved = configuration.reserved;
    // The first unit that cannot be created ends the loop; units created before it stay in the
    // list and its error is answered.
    for (uint32_t i = 0; i < configuration.count && error.IsntError(); ++i) {
        const SQvtUnitEntry& entry = configuration.entries[i];
        CQvtLogicalUnit* unit = nullptr;
        error = CreateUnit(entry.isDisk, entry.pathId, entry.targetId, entry.lun, &unit);
        // A unit without its image is still a unit: the answer is not looked at.
        if (error.IsntError())
            (void)CQvtPlatformFactory::Instance()->ImageChain().Restore(*unit);
    }
    return error;
}

} // namespace Qvt
