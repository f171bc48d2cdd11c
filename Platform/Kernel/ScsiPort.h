// The SCSI port driver as a miniport sees it: the request block (SRB), the
// registration record and the port configuration of ScsiPortInitialize, and
// ScsiPortNotification, through which the miniport completes requests, asks
// for the next one, reports bus changes and arms its timer.
//
// The port keeps one request outstanding per logical unit, and calls the
// miniport's start-I/O, reset, adapter-control and timer routines one at a
// time, under the port's lock, at dispatch level. The stand-in stops (rule
// names SCSI_PORT_*) on a notification outside such a callback and on a
// request completed twice. It poisons each SRB extension before start-I/O,
// so that a miniport that leaves it uninitialised shows it, and puts guard
// bytes behind each sense buffer.
//
// Request blocks and the registration record are our own records: their
// sizes are sizeof of the records, never a count of bytes of another build.
#pragma once

#include "Base/ScsiCodes.h"
#include "Platform/Kernel/IoManager.h"
#include "Platform/Kernel/NtStatus.h"
#include "Platform/Kernel/NtTypes.h"

namespace Nt {

// SRB functions.
inline constexpr UCHAR SRB_FUNCTION_EXECUTE_SCSI = 0x00;
inline constexpr UCHAR SRB_FUNCTION_IO_CONTROL = 0x02;
inline constexpr UCHAR SRB_FUNCTION_SHUTDOWN = 0x07;
inline constexpr UCHAR SRB_FUNCTION_FLUSH = 0x08;
inline constexpr UCHAR SRB_FUNCTION_ABORT_COMMAND = 0x10;
inline constexpr UCHAR SRB_FUNCTION_RESET_BUS = 0x12;
inline constexpr UCHAR SRB_FUNCTION_RESET_DEVICE = 0x13;

// SRB status; the top two bits are flags.
inline constexpr UCHAR SRB_STATUS_PENDING = 0x00;
inline constexpr UCHAR SRB_STATUS_SUCCESS = 0x01;
inline constexpr UCHAR SRB_STATUS_ABORTED = 0x02;
inline constexpr UCHAR SRB_STATUS_ABORT_FAILED = 0x03;
inline constexpr UCHAR SRB_STATUS_ERROR = 0x04;
inline constexpr UCHAR SRB_STATUS_BUSY = 0x05;
inline constexpr UCHAR SRB_STATUS_INVALID_REQUEST = 0x06;
inline constexpr UCHAR SRB_STATUS_INVALID_PATH_ID = 0x07;
inline constexpr UCHAR SRB_STATUS_NO_DEVICE = 0x08;
inline constexpr UCHAR SRB_STATUS_TIMEOUT = 0x09;
inline constexpr UCHAR SRB_STATUS_SELECTION_TIMEOUT = 0x0A;
inline constexpr UCHAR SRB_STATUS_COMMAND_TIMEOUT = 0x0B;
inline constexpr UCHAR SRB_STATUS_BUS_RESET = 0x0E;
inline constexpr UCHAR SRB_STATUS_DATA_OVERRUN = 0x12;
inline constexpr UCHAR SRB_STATUS_QUEUE_FROZEN = 0x40;
inline constexpr UCHAR SRB_STATUS_AUTOSENSE_VALID = 0x80;

constexpr UCHAR SRB_STATUS(UCHAR status)
{
    return status & ~(SRB_STATUS_AUTOSENSE_VALID | SRB_STATUS_QUEUE_FROZEN);
}

// SRB flags.
inline constexpr ULONG SRB_FLAGS_DISABLE_AUTOSENSE = 0x00000020;
inline constexpr ULONG SRB_FLAGS_DATA_IN = 0x00000040;
inline constexpr ULONG SRB_FLAGS_DATA_OUT = 0x00000080;
inline constexpr ULONG SRB_FLAGS_NO_DATA_TRANSFER = 0x00000000;

// SCSI status bytes.
inline constexpr UCHAR SCSISTAT_GOOD = 0x00;
inline constexpr UCHAR SCSISTAT_CHECK_CONDITION = 0x02;
inline constexpr UCHAR SCSISTAT_BUSY = 0x08;

// The operation code the port itself sends.
inline constexpr UCHAR SCSIOP_INQUIRY = Qvt::eScsiOp_Inquiry;

inline constexpr ULONG kMaximumCdbLength = 16;

struct SCSI_REQUEST_BLOCK {
    USHORT Length; // sizeof(SCSI_REQUEST_BLOCK)
    UCHAR Function;
    UCHAR SrbStatus;
    UCHAR ScsiStatus;
    UCHAR PathId;
    UCHAR TargetId;
    UCHAR Lun;
    UCHAR QueueTag;
    UCHAR QueueAction;
    UCHAR CdbLength;
    UCHAR SenseInfoBufferLength;
    ULONG SrbFlags;
    ULONG DataTransferLength;
    ULONG TimeOutValue; // seconds
    PVOID DataBuffer;
    PVOID SenseInfoBuffer;
    SCSI_REQUEST_BLOCK* NextSrb;
    PVOID OriginalRequest;
    PVOID SrbExtension;
    ULONG QueueSortKey;
    UCHAR Cdb[kMaximumCdbLength];
};
using PSCSI_REQUEST_BLOCK = SCSI_REQUEST_BLOCK*;

// The header of an IOCTL_SCSI_MINIPORT buffer (a wire record).
struct SRB_IO_CONTROL {
    ULONG HeaderLength;
    UCHAR Signature[8];
    ULONG Timeout;
    ULONG ControlCode;
    ULONG ReturnCode;
    ULONG Length;
};
static_assert(sizeof(SRB_IO_CONTROL) == 28);

inline constexpr ULONG IOCTL_SCSI_BASE = 0x00000004;
inline constexpr ULONG IOCTL_SCSI_MINIPORT =
    CTL_CODE(IOCTL_SCSI_BASE, 0x0402, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
static_assert(IOCTL_SCSI_MINIPORT == 0x4D008);

enum INTERFACE_TYPE : LONG { Internal = 0, Isa = 1 };

// The answers of HwFindAdapter.
inline constexpr ULONG SP_RETURN_NOT_FOUND = 0;
inline constexpr ULONG SP_RETURN_FOUND = 1;
inline constexpr ULONG SP_RETURN_ERROR = 2;
inline constexpr ULONG SP_RETURN_BAD_CONFIG = 3;

// A configuration value the port leaves to the miniport.
inline constexpr ULONG SP_UNINITIALIZED_VALUE = 0xFFFFFFFF;

struct PORT_CONFIGURATION_INFORMATION {
    ULONG Length;
    ULONG SystemIoBusNumber;
    INTERFACE_TYPE AdapterInterfaceType;
    ULONG BusInterruptLevel;
    ULONG MaximumTransferLength;
    ULONG NumberOfPhysicalBreaks;
    UCHAR NumberOfBuses;
    UCHAR InitiatorBusId[8];
    BOOLEAN ScatterGather;
    BOOLEAN CachesData;
    BOOLEAN MapBuffers;
    BOOLEAN AutoRequestSense;
    UCHAR MaximumNumberOfTargets;
    ULONG AlignmentMask; // of data buffers; 0 unless the miniport sets one
};
using PPORT_CONFIGURATION_INFORMATION = PORT_CONFIGURATION_INFORMATION*;

enum SCSI_ADAPTER_CONTROL_TYPE : ULONG {
    ScsiQuerySupportedControlTypes = 0,
    ScsiStopAdapter = 1,
    ScsiRestartAdapter = 2,
    ScsiSetBootConfig = 3,
    ScsiSetRunningConfig = 4,
    ScsiAdapterControlMax = 5
};

enum SCSI_ADAPTER_CONTROL_STATUS : ULONG { ScsiAdapterControlSuccess = 0, ScsiAdapterControlUnsuccessful = 1 };

struct SCSI_SUPPORTED_CONTROL_TYPE_LIST {
    ULONG MaxControlType; // entries of SupportedTypeList
    BOOLEAN SupportedTypeList[1];
};
using PSCSI_SUPPORTED_CONTROL_TYPE_LIST = SCSI_SUPPORTED_CONTROL_TYPE_LIST*;

using PHW_INITIALIZE = BOOLEAN (*)(PVOID deviceExtension);
using PHW_STARTIO = BOOLEAN (*)(PVOID deviceExtension, PSCSI_REQUEST_BLOCK srb);
using PHW_INTERRUPT = BOOLEAN (*)(PVOID deviceExtension);
using PHW_FIND_ADAPTER = ULONG (*)(PVOID deviceExtension, PVOID hwContext, PVOID busInformation,
                                   PCHAR argumentString, PPORT_CONFIGURATION_INFORMATION configInfo,
                                   PBOOLEAN again);
using PHW_RESET_BUS = BOOLEAN (*)(PVOID deviceExtension, ULONG pathId);
using PHW_DMA_STARTED = void (*)(PVOID deviceExtension);
using PHW_ADAPTER_STATE = BOOLEAN (*)(PVOID deviceExtension, PVOID context, BOOLEAN saveState);
using PHW_ADAPTER_CONTROL = SCSI_ADAPTER_CONTROL_STATUS (*)(PVOID deviceExtension,
                                                            SCSI_ADAPTER_CONTROL_TYPE controlType,
                                                            PVOID parameters);
using PHW_TIMER = void (*)(PVOID deviceExtension);

struct HW_INITIALIZATION_DATA {
    ULONG HwInitializationDataSize; // sizeof(HW_INITIALIZATION_DATA)
    INTERFACE_TYPE AdapterInterfaceType;
    PHW_INITIALIZE HwInitialize;
    PHW_STARTIO HwStartIo;
    PHW_INTERRUPT HwInterrupt;
    PHW_FIND_ADAPTER HwFindAdapter;
    PHW_RESET_BUS HwResetBus;
    PHW_DMA_STARTED HwDmaStarted;
    PHW_ADAPTER_STATE HwAdapterState;
    ULONG DeviceExtensionSize;
    ULONG SpecificLuExtensionSize;
    ULONG SrbExtensionSize;
    ULONG NumberOfAccessRanges;
    BOOLEAN MapBuffers;
    BOOLEAN NeedPhysicalAddresses;
    BOOLEAN TaggedQueuing;
    BOOLEAN AutoRequestSense;
    BOOLEAN MultipleRequestPerLu;
    BOOLEAN ReceiveEvent;
    PHW_ADAPTER_CONTROL HwAdapterControl;
};
using PHW_INITIALIZATION_DATA = HW_INITIALIZATION_DATA*;

enum SCSI_NOTIFICATION_TYPE : ULONG {
    RequestComplete = 0,  // (PSCSI_REQUEST_BLOCK srb)
    NextRequest = 1,      // ()
    RequestTimerCall = 6, // (PHW_TIMER routine, ULONG microseconds; 0 cancels)
    BusChangeDetected = 7 // (UCHAR pathId)
};

// Registers a miniport's adapter for `driverObject` (argument1), whose
// service key is `registryPath` (argument2). Creates the port device
// "\Device\ScsiPort<N>" and the link "\??\Scsi<N>:", puts the port's
// dispatch routines into the driver object, calls HwFindAdapter once and
// HwInitialize, records the port under HKLM "HARDWARE\DEVICEMAP\Scsi" and
// rescans the bus. Answers 0 or the failure; a failed registration leaves
// nothing of itself behind, the driver object's dispatch table included.
// Below dispatch level.
ULONG ScsiPortInitialize(PVOID argument1, PVOID argument2, PHW_INITIALIZATION_DATA hwInitializationData,
                         PVOID hwContext);

void ScsiPortNotification(SCSI_NOTIFICATION_TYPE notificationType, PVOID hwDeviceExtension, ...);

// Stand-in, no call of the platform's: the miniport names whom a logical
// unit belongs to while it holds a user's medium, so that the storage stack
// above the port lets only that user (and root, and the system itself)
// change the unit through its volume. `restricted` FALSE: anyone may. A uid
// no process has (0xFFFFFFFF) leaves the unit to root and the system. Any
// thread below dispatch level; outside the port's callbacks too.
void ScsiPortSetUnitOwner(PVOID hwDeviceExtension, UCHAR pathId, UCHAR targetId, UCHAR lun, BOOLEAN restricted,
                          ULONG ownerUid);

// Stand-in, no call of the platform's: runs `routine` as a callback of the
// port, under the port's lock at dispatch level, so that it may notify the
// port (complete a request, ask for the next one) as start-I/O and the timer
// may; then starts what the port has queued. For a miniport's own thread
// that finished a request start-I/O handed it, so that the request ends at
// once instead of at the next tick. FALSE, and nothing runs, when no port
// has that device extension or its adapter is stopping. Below dispatch
// level.
using PHW_SYNCHRONIZED_ROUTINE = void (*)(PVOID deviceExtension, PVOID context);
BOOLEAN ScsiPortSynchronizeAccess(PVOID hwDeviceExtension, PHW_SYNCHRONIZED_ROUTINE routine, PVOID context);

} // namespace Nt
