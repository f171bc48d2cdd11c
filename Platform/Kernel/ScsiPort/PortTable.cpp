// Every port in service, by number; each call under the table's mutex.
#include "Platform/Kernel/ScsiPort/PortTable.h"

#include <algorithm>

namespace Nt::detail {

CPortTable& CPortTable::Instance()
{
    static CPortTable* table = new CPortTable; // lives as long as any thread may look up a port
    return *table;
}

ULONG CPortTable::Reserve()
{
    std::lock_guard lock(mMutex);
    // The number asked for is used up by this call whether or not it is free, so a taken number
    // fails only this reservation and the next call falls back to the base.
    ULONG number = std::exchange(mNextNumber, SP_UNINITIALIZED_VALUE);
    if (number != SP_UNINITIALIZED_VALUE) {
        if (mPorts.count(number))
            return SP_UNINITIALIZED_VALUE;
    } else {
        // Lowest free number at or above the base. For example, with base 2 and numbers 2 and 3
        // already held, reserved or registered, the loop stops at 4.
        number = mBase;
        while (mPorts.count(number))
            ++number;
    }
    // A null entry holds the number so a second Reserve skips it. Find returns null for it, and
    // PortsOf, Numbers and the count leave it out until Insert fills it.
    mPorts.emplace(number, nullptr);
    return number;
}

void CPortTable::SetNextNumber(ULONG number)
{
    std::lock_guard lock(mMutex);
    mNextNumber = number;
}

void CPortTable::Insert(CScsiPort* port)
{
    std::lock_guard lock(mMutex);
    // Fills the reserved slot, or adds an entry if the number was never reserved.
    mPorts[port->Number()] = port;
    UpdateCountLocked();
}

void CPortTable::Remove(ULONG number)
{
    std::lock_guard lock(mMutex);
    mPorts.erase(number);
    // The port's unit owners go with it, so a later port given the same number starts with none.
    std::erase_if(mUnitOwners, [number](const auto& entry) { return entry.first.first == number; });
    UpdateCountLocked();
}

void CPortTable::SetBase(ULONG base)
{
    std::lock_guard lock(mMutex);
    mBase = base;
    // Recounted because the base is the count's floor.
    UpdateCountLocked();
}

void CPortTable::SetUnitOwner(PVOID hwExtension, UCHAR targetId, bool restricted, ULONG ownerUid)
{
    std::lock_guard lock(mMutex);
    // Every registered port sharing this extension gets the same owner entry; reserved slots are
    // skipped.
    for (const auto& [number, port] : mPorts) {
        if (port == nullptr || port->HwExtension() != hwExtension)
            continue;
        if (restricted)
            mUnitOwners[{number, targetId}] = ownerUid;
        else
            mUnitOwners.erase({number, targetId});
    }
}

bool CPortTable::UnitOwner(ULONG number, UCHAR targetId, ULONG& ownerUid)
{
    std::lock_guard lock(mMutex);
    const auto found = mUnitOwners.find({number, targetId});
    if (found == mUnitOwners.end())
        return false;
    ownerUid = found->second;
    return true;
}

CScsiPort* CPortTable::FindByExtension(PVOID hwExtension)
{
    std::lock_guard lock(mMutex);
    for (const auto& [number, port] : mPorts) {
        if (port != nullptr && port->HwExtension() == hwExtension)
            return port;
    }
    return nullptr;
}

CScsiPort* CPortTable::Find(ULONG number)
{
    std::lock_guard lock(mMutex);
    const auto found = mPorts.find(number);
    return found == mPorts.end() ? nullptr : found->second;
}

std::vector<CScsiPort*> CPortTable::PortsOf(PDRIVER_OBJECT driver)
{
    std::lock_guard lock(mMutex);
    std::vector<CScsiPort*> ports;
    for (const auto& [number, port] : mPorts) {
        if (port != nullptr && port->Driver() == driver)
            ports.push_back(port);
    }
    return ports;
}

std::vector<ULONG> CPortTable::Numbers()
{
    std::lock_guard lock(mMutex);
    std::vector<ULONG> numbers;
    for (const auto& [number, port] : mPorts) {
        if (port != nullptr)
            numbers.push_back(number);
    }
    return numbers;
}

void CPortTable::SetOffer(ULONG maximumTransferLength, ULONG numberOfPhysicalBreaks)
{
    std::lock_guard lock(mMutex);
    mOfferedTransferLength = maximumTransferLength;
    mOfferedPhysicalBreaks = numberOfPhysicalBreaks;
}

void CPortTable::OfferTo(CScsiPort* port)
{
    std::lock_guard lock(mMutex);
    // The offer is read, not cleared, so each later port gets the same limits until SetOffer
    // changes them.
    port->Offer(mOfferedTransferLength, mOfferedPhysicalBreaks);
}

ULONG CPortTable::TakeFault()
{
    std::lock_guard lock(mMutex);
    // One-shot: reading the fault resets it to 0, so only the next registration fails.
    return std::exchange(mFailNext, 0);
}

void CPortTable::SetFault(ULONG status)
{
    std::lock_guard lock(mMutex);
    mFailNext = status;
}

void CPortTable::UpdateCountLocked()
{
    // One past the highest registered number, never below the base. For example, base 0 with ports
    // 0 and 3 gives 4.
    ULONG count = mBase;
    for (const auto& [number, port] : mPorts) {
        if (port != nullptr)
            count = std::max(count, number + 1);
    }
    IoGetConfigurationInformation()->ScsiPortCount = count;
}

} // namespace Nt::detail
