// The storage stack above the SCSI ports, as the platform's class drivers and
// mount manager were: after each rescan of a port it gives every disk and
// CD/DVD target a device ("\Device\HarddiskN", "\Device\CdRomN") and a drive
// letter ("\??\X:", from D: up, skipping drive-map letters; a port's target
// keeps its letter for the host's life), and takes the device away when the
// target stops answering. It answers the volume and device requests sent to
// a letter, polls the units for medium changes every 1000 ms of kernel clock
// once the host asks for it, and tells every window of arrivals and removals
// (WM_DEVICECHANGE with a volume record).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Platform/Kernel/NtStatus.h"
#include "Platform/Kernel/NtTypes.h"
#include "Platform/Kernel/Storage/VolumeLabel.h"

namespace Nt::Host {

// The volume record's flag for a medium that came or went (clear: the drive
// itself came or went).
inline constexpr USHORT DBTF_MEDIA = 0x0001;

inline constexpr ULONG kMediaPollMilliseconds = 1000;

// Takes in the ports in service and every later rescan. With `pollMedia`
// a system thread polls the units every kMediaPollMilliseconds; tests
// leave it off and call PollMedia.
NTSTATUS StartStorageStack(bool pollMedia);
// Takes every device away (without notices) and forgets the letters.
void StopStorageStack();

// One poll of every unit: TEST UNIT READY for disks, GET EVENT STATUS
// NOTIFICATION for CD/DVD units. The first poll of a unit learns its state
// without a notice; later changes are told. The first poll and every change
// also write the unit's volume record, which GetVolumeInformationA of every
// program reads (Platform/Win32/VolumeApi.h).
void PollMedia();

// The letter of a port's target ('D' to 'Z'), 0 when it never had one.
char DriveLetterOf(ULONG portNumber, UCHAR pathId, UCHAR targetId, UCHAR lun);

// The units that have a letter now, in order of their letters.
struct SLetteredUnit {
    char letter = 0;
    ULONG port = 0;
    UCHAR target = 0;
    bool cdrom = false;
};
std::vector<SLetteredUnit> LetteredUnits();

// The label and file system of the medium in a lettered unit, read through
// SCSI. STATUS_NO_MEDIA_IN_DEVICE without a medium, STATUS_NO_SUCH_DEVICE
// for a letter without a unit, STATUS_UNRECOGNIZED_VOLUME for a medium
// without FAT or ISO 9660.
NTSTATUS QueryVolumeInformation(char letter, SVolumeInformation& information);

// While set, the volume has files open: it cannot be locked.
void SetVolumeFilesOpen(char letter, bool open);

// The drive views (the FUSE folders of lettered units) and the stack:
// the watcher hears of each letter whose volume record was written or
// removed; the hook is asked, without any lock held, to have the view of a
// letter flush its pending data (before the volume is locked) or flush and
// let go of the volume (before a dismount or an eject). The hook answers
// whether the view did; a letter without a view answers true. A request of
// the driver's own (an eject it sends while it holds every user's commands)
// asks the view to let go and answers at once whether it has: it waits for
// no view, and is sent again.
enum class EVolumeViewRequest : uint8_t { Flush, Detach, DetachNoWait };
using VolumeRecordWatcher = std::function<void(char letter)>;
using VolumeViewHook = std::function<bool(char letter, EVolumeViewRequest request)>;
void SetVolumeViewHandlers(VolumeRecordWatcher watcher, VolumeViewHook hook);
// The stack's and the class devices' side of the two.
void NoteVolumeRecord(char letter);
bool AskVolumeView(char letter, EVolumeViewRequest request);

// Where notices go: by default a broadcast to every top-level window. Tests
// take them for themselves; an empty function restores the broadcast.
using DeviceNoticeSink = std::function<void(bool arrival, ULONG unitMask, USHORT flags)>;
void SetDeviceNoticeSink(DeviceNoticeSink sink);

} // namespace Nt::Host
