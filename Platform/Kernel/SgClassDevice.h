// The class device of a real optical drive: its drive letter's requests
// answered over SG_IO on the drive's node (SgDrives.h) instead of through a
// SCSI port of the stand-in. It takes direct pass-through only, its data
// where the request's own address resolves (a peer's never reaches the sg
// driver as it stands). An open of the letter opens the node with the
// caller's rights, so a caller the node's mode refuses cannot even ask the
// drive's address.
#pragma once

#include <string>
#include <vector>

#include "Platform/Kernel/IoManager.h"
#include "Platform/Kernel/SgDrives.h"

namespace Nt::Host {

class CSgClassDevice {
public:
    CSgClassDevice(const SSgDrive& drive, char letter);
    CSgClassDevice(const CSgClassDevice&) = delete;
    CSgClassDevice& operator=(const CSgClassDevice&) = delete;

    char Letter() const { return mLetter; }
    const SSgDrive& Drive() const { return mDrive; }

    // "\Device\CdRom<number>" and the letter's link.
    NTSTATUS Arrive(PDRIVER_OBJECT driver, ULONG number);
    void Leave();
    NTSTATUS Dispatch(PIRP irp);
    // The dispatch entry for a driver object whose devices are these:
    // IRP_MJ_CREATE, IRP_MJ_CLOSE and IRP_MJ_DEVICE_CONTROL.
    static NTSTATUS DispatchIrp(PDEVICE_OBJECT device, PIRP irp);
    static void ServeWith(PDRIVER_OBJECT driver);

private:
    NTSTATUS Control(PIRP irp, ULONG_PTR& information);
    // The record's data address is the requestor's (`requestorMode`): it
    // resolves through RequestDataAddress (UserMemory.h).
    NTSTATUS PassThrough(PVOID buffer, ULONG inputLength, ULONG outputLength, KPROCESSOR_MODE requestorMode,
                         ULONG_PTR& information);
    NTSTATUS Command(const UCHAR* cdb, UCHAR cdbLength, ESgDirection direction, void* data, ULONG length,
                     SSgOutcome& outcome) const;

    const SSgDrive mDrive;
    const char mLetter;
    std::u16string mDeviceName;
    std::u16string mLinkName;
    PDEVICE_OBJECT mDevice = nullptr;
};

} // namespace Nt::Host

namespace Nt::Host {

// What the host does with the real drives when it starts, before any port
// of its own exists: each probed drive gets a device and the lowest letter
// from D: that the drive map leaves and nothing links yet (the storage
// stack's units then take the letters after them), and the ports the host
// creates are numbered above the drives' host numbers. Answers the number
// of drives that got a letter.
ULONG StartSgDrives(const std::vector<SSgDrive>& drives);
// StartSgDrives of the drives that the configured nodes lead to.
ULONG StartRealDrives();
// Takes their letters and devices away again, and the ports' numbers
// start at 0 again.
void StopSgDrives();

} // namespace Nt::Host
