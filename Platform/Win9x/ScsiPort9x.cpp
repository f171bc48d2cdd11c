/*
 * Lets a Windows 9x miniport register with the shared SCSI port. The shorter 9x record is checked
 * for its size and interface type, then copied field by field into an NT record. That record is
 * handed on with a system description whose callbacks enter and leave the ring-0 lock.
 */
#include "Platform/Win9x/ScsiPort9x.h"

#include "Platform/Kernel/NtStatus.h"
#include "Platform/Kernel/ScsiPortHost.h"
#include "Platform/Win9x/Ring0Lock.h"

namespace W9x {

Nt::ULONG ScsiPortInitialize(Nt::PVOID argument1, Nt::PVOID, HW_INITIALIZATION_DATA* hwInitializationData,
                             Nt::PVOID hwContext)
{
    RequireRing0("ScsiPortInitialize");
    const HW_INITIALIZATION_DATA* hw = hwInitializationData;
    if (hw == nullptr || hw->HwInitializationDataSize != sizeof(HW_INITIALIZATION_DATA))
        return static_cast<Nt::ULONG>(Nt::STATUS_REVISION_MISMATCH);
    if (hw->AdapterInterfaceType != Nt::Internal)
        return static_cast<Nt::ULONG>(Nt::STATUS_INVALID_PARAMETER);

    // Value-initialised, so HwAdapterControl, which the 9x record lacks, stays zeroed.
    Nt::HW_INITIALIZATION_DATA record{};
    record.HwInitializationDataSize = sizeof record;
    record.AdapterInterfaceType = hw->AdapterInterfaceType;
    record.HwInitialize = hw->HwInitialize;
    record.HwStartIo = hw->HwStartIo;
    record.HwInterrupt = hw->HwInterrupt;
    record.HwFindAdapter = hw->HwFindAdapter;
    record.HwResetBus = hw->HwResetBus;
    record.HwDmaStarted = hw->HwDmaStarted;
    record.HwAdapterState = hw->HwAdapterState;
    record.DeviceExtensionSize = hw->DeviceExtensionSize;
    record.SpecificLuExtensionSize = hw->SpecificLuExtensionSize;
    record.SrbExtensionSize = hw->SrbExtensionSize;
    record.NumberOfAccessRanges = hw->NumberOfAccessRanges;
    record.MapBuffers = hw->MapBuffers;
    record.NeedPhysicalAddresses = hw->NeedPhysicalAddresses;
    record.TaggedQueuing = hw->TaggedQueuing;
    record.AutoRequestSense = hw->AutoRequestSense;
    record.MultipleRequestPerLu = hw->MultipleRequestPerLu;
    record.ReceiveEvent = hw->ReceiveEvent;
    // Passes EnterRing0 and LeaveRing0 as the enter and leave pair, so the port takes the ring-0
    // lock before its own around each callback.
    const Nt::Host::SScsiPortSystem system = {false, &EnterRing0, &LeaveRing0};
    return Nt::Host::InitializeScsiPort(argument1, &record, hwContext, system);
}

} // namespace W9x
