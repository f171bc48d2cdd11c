// Volumes and the device tree: IFSMgr's volume flush, DOS's block-device
// request that ejects a drive's medium through the storage stand-in, and
// CONFIGMG's re-enumeration, which rescans the stand-in's ports on a thread
// of its own and then rebuilds the I/O supervisor's DCBs.
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Kernel/ScsiPortHost.h"
#include "Platform/Kernel/StorageIoctl.h"
#include "Platform/Kernel/ZwDevice.h"
#include "Platform/Win9x/Ring0Lock.h"
#include "Platform/Win9x/VxdHost.h"
#include "Platform/Win9x/Win9xInternal.h"

namespace W9x {
namespace {

// The CX values of DOS's 440Dh request handled here; each extended form differs from its plain one
// by 0x4000 and is treated alike.
constexpr uint16_t kEjectMedia = 0x0849;
constexpr uint16_t kEjectMediaExtended = 0x4849;
constexpr uint16_t kLockVolume = 0x084A;
constexpr uint16_t kLockVolumeExtended = 0x484A;
constexpr uint16_t kUnlockVolume = 0x086A;
constexpr uint16_t kUnlockVolumeExtended = 0x486A;
// DOS errors returned in EAX through Fail.
constexpr uint32_t kErrorInvalidDrive = 15;
constexpr uint32_t kErrorNotReady = 21;
// The only node _CONFIGMG_Locate_DevNode hands out; re-enumeration refuses any other value.
constexpr DEVNODE kRootNode = 1;
// How long a rescan may take, in real time.
constexpr auto kRescanPatience = std::chrono::seconds(10);

// mutex guards refused and ejected; rescan is guarded by the ring-0 lock instead.
struct SVolumes {
    std::mutex mutex;
    std::map<uint16_t, uint16_t> refused; // CX -> DOS error
    std::vector<uint32_t> ejected;
    std::thread rescan; // guarded by the ring-0 lock
};

SVolumes& Volumes()
{
    // Allocated on first use and never freed, so a rescan thread still joinable here is never
    // destroyed (destroying a joinable std::thread terminates).
    static SVolumes* volumes = new SVolumes;
    return *volumes;
}

// IOCTL_STORAGE_EJECT_MEDIA to the drive's letter.
uint32_t EjectDrive(uint32_t drive)
{
    char16_t name[] = u"\\??\\A:";
    name[4] = static_cast<char16_t>(u'A' + drive - 1);
    Nt::HANDLE handle = nullptr;
    // A drive that cannot be opened answers invalid drive; a refused eject answers not ready.
    if (!Nt::NT_SUCCESS(Nt::detail::OpenDeviceHandle(name, Nt::GENERIC_READ, Nt::FILE_OPEN, &handle)))
        return kErrorInvalidDrive;
    Nt::IO_STATUS_BLOCK io{};
    const Nt::NTSTATUS status = Nt::ZwDeviceIoControlFile(handle, nullptr, nullptr, nullptr, &io,
                                                          Nt::IOCTL_STORAGE_EJECT_MEDIA, nullptr, 0, nullptr, 0);
    // The handle is closed whether or not the eject succeeded.
    Nt::ZwClose(handle);
    return Nt::NT_SUCCESS(status) ? 0 : kErrorNotReady;
}

// The caller must hold the ring-0 lock, which is given up only for the join; this returns at once
// when no rescan is pending.
void JoinRescan(SVolumes& volumes)
{
    if (!volumes.rescan.joinable())
        return;
    // The rescan reaches the driver's miniport, which runs under the lock.
    CRing0Release released;
    volumes.rescan.join();
}

// Runs on its own thread without the ring-0 lock. For each port, the rescan counter is polled
// until it moves or ten seconds pass, so a port that never reports a rescan costs the full wait.
// RebuildDcbs comes last and needs the lock free.
void Rescan()
{
    for (const Nt::ULONG port : Nt::Host::ScsiPortNumbers()) {
        const Nt::ULONG before = Nt::Host::ScsiPortRescans(port);
        Nt::Host::RescanScsiPort(port);
        const auto deadline = std::chrono::steady_clock::now() + kRescanPatience;
        while (Nt::Host::ScsiPortRescans(port) == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Host::RebuildDcbs();
}

} // namespace

// Only logs the call; it answers 1 when a failure was planted and 0 otherwise, whatever the drive
// and flags.
uint32_t _VolFlush(uint32_t drive, uint32_t flags)
{
    RequireRing0("_VolFlush");
    detail::LogVmmCall("_VolFlush", drive, flags);
    return detail::TakeVmmFault("_VolFlush") ? 1 : 0;
}

uint32_t _CONFIGMG_Locate_DevNode(DEVNODE* node, const char* deviceId, uint32_t flags)
{
    RequireRing0("_CONFIGMG_Locate_DevNode");
    // Only whether an id was given is logged, not the id.
    detail::LogVmmCall("_CONFIGMG_Locate_DevNode", deviceId != nullptr, flags);
    *node = 0;
    // *node stays 0 on every failure; any id is refused, and only the root is found.
    if (deviceId != nullptr || detail::TakeVmmFault("_CONFIGMG_Locate_DevNode"))
        return CR_NO_SUCH_DEVNODE;
    *node = kRootNode;
    return CR_SUCCESS;
}

uint32_t _CONFIGMG_Reenumerate_DevNode(DEVNODE node, uint32_t flags)
{
    RequireRing0("_CONFIGMG_Reenumerate_DevNode");
    detail::LogVmmCall("_CONFIGMG_Reenumerate_DevNode", node, flags);
    if (node != kRootNode)
        return CR_NO_SUCH_DEVNODE;
    SVolumes& volumes = Volumes();
    // Joining first keeps at most one rescan thread, because assigning to a joinable std::thread
    // would terminate. The call returns before the new rescan ends.
    JoinRescan(volumes);
    volumes.rescan = std::thread(&Rescan);
    return CR_SUCCESS;
}

namespace detail {

// BL holds the drive (1 for A:) and CX the request. A planted refusal is checked before the
// drive's range, so a refused CX fails even for drive 0.
void BlockDeviceRequest(CLIENT_REGISTERS& registers)
{
    const auto drive = static_cast<uint32_t>(registers.Ebx & 0xFF);
    const auto cx = static_cast<uint16_t>(registers.Ecx);
    LogVmmCall("Exec_VxD_Int 440D", drive, cx);
    // Nothing else here holds a volume: its lock is granted and given back.
    if (cx == kLockVolume || cx == kLockVolumeExtended || cx == kUnlockVolume || cx == kUnlockVolumeExtended) {
        registers.EFlags &= ~CF_MASK;
        return;
    }
    // Any other request fails without its drive being checked.
    if (cx != kEjectMedia && cx != kEjectMediaExtended)
        return Fail(registers, kErrorInvalidFunction);
    SVolumes& volumes = Volumes();
    {
        std::lock_guard lock(volumes.mutex);
        if (const auto refused = volumes.refused.find(cx); refused != volumes.refused.end())
            return Fail(registers, refused->second);
    }
    // Drive 0 and drives past 26 (past Z:) are refused.
    if (drive == 0 || drive > 26)
        return Fail(registers, kErrorInvalidDrive);
    uint32_t error = 0;
    {
        // The eject runs with the ring-0 lock given up and retaken at scope end, so the caller
        // must hold it.
        CRing0Release released;
        error = EjectDrive(drive);
    }
    if (error != 0)
        return Fail(registers, error);
    {
        std::lock_guard lock(volumes.mutex);
        // Only a successful eject is recorded: drive 3 with CX 0849h appends 3.
        volumes.ejected.push_back(drive);
    }
    registers.EFlags &= ~CF_MASK;
}

void ResetVolumes()
{
    SVolumes& volumes = Volumes();
    // Any rescan is joined before the logs are cleared.
    if (volumes.rescan.joinable())
        volumes.rescan.join();
    std::lock_guard lock(volumes.mutex);
    volumes.refused.clear();
    volumes.ejected.clear();
}

} // namespace detail

namespace Host {

void RefuseBlockRequest(uint16_t cx, uint16_t error)
{
    SVolumes& volumes = Volumes();
    std::lock_guard lock(volumes.mutex);
    // A later refusal of the same CX replaces the earlier one.
    volumes.refused[cx] = error;
}

std::vector<uint32_t> EjectedDrives()
{
    SVolumes& volumes = Volumes();
    std::lock_guard lock(volumes.mutex);
    // A copy, taken under the mutex.
    return volumes.ejected;
}

} // namespace Host
} // namespace W9x
