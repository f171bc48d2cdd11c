// The Windows 9x SCSI port layer as a miniport sees it: the same port as
// NT's (Platform/Kernel, ScsiPort.h), reached through its own
// ScsiPortInitialize, whose registration record has no HwAdapterControl.
// The port runs every callback of the miniport under the ring-0 lock, taken
// before its own, and records nothing under DEVICEMAP.
#pragma once

#include "Platform/Kernel/ScsiPort.h"

namespace W9x {

// The NT record without its last field.
struct HW_INITIALIZATION_DATA {
    Nt::ULONG HwInitializationDataSize; // sizeof(W9x::HW_INITIALIZATION_DATA)
    Nt::INTERFACE_TYPE AdapterInterfaceType;
    Nt::PHW_INITIALIZE HwInitialize;
    Nt::PHW_STARTIO HwStartIo;
    Nt::PHW_INTERRUPT HwInterrupt;
    Nt::PHW_FIND_ADAPTER HwFindAdapter;
    Nt::PHW_RESET_BUS HwResetBus;
    Nt::PHW_DMA_STARTED HwDmaStarted;
    Nt::PHW_ADAPTER_STATE HwAdapterState;
    Nt::ULONG DeviceExtensionSize;
    Nt::ULONG SpecificLuExtensionSize;
    Nt::ULONG SrbExtensionSize;
    Nt::ULONG NumberOfAccessRanges;
    Nt::BOOLEAN MapBuffers;
    Nt::BOOLEAN NeedPhysicalAddresses;
    Nt::BOOLEAN TaggedQueuing;
    Nt::BOOLEAN AutoRequestSense;
    Nt::BOOLEAN MultipleRequestPerLu;
    Nt::BOOLEAN ReceiveEvent;
};
static_assert(sizeof(HW_INITIALIZATION_DATA) == offsetof(Nt::HW_INITIALIZATION_DATA, HwAdapterControl));

// Refuses a record of another size (STATUS_REVISION_MISMATCH) or of an
// interface type other than Internal (STATUS_INVALID_PARAMETER); otherwise
// as NT's. Needs the ring-0 lock.
Nt::ULONG ScsiPortInitialize(Nt::PVOID argument1, Nt::PVOID argument2, HW_INITIALIZATION_DATA* hwInitializationData,
                             Nt::PVOID hwContext);

} // namespace W9x
