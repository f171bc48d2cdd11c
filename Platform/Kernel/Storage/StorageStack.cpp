/*
 * Keeps the disk and CD/DVD class devices for SCSI units. As an observer of the SCSI ports, it
 * turns each rescan's inquiry data into CClassDevice objects keyed by port and target, gives each
 * a drive letter and a per-kind number, and retires them when the target stops answering or its
 * port goes. Arrivals and departures become device notices, sent after the stack's lock is
 * released, either to a sink set by SetDeviceNoticeSink or as a broadcast. An optional thread
 * polls present devices for media changes, rewrites their volume records and sends media notices.
 * A watcher set with SetVolumeViewHandlers hears of each record change.
 */
#include "Platform/Kernel/Storage/StorageStack.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Kernel/Dispatcher.h"
#include "Platform/Kernel/IoManager.h"
#include "Platform/Kernel/ObjectManager.h"
#include "Platform/Kernel/ScsiPortHost.h"
#include "Platform/Kernel/Storage/ClassDevice.h"
#include "Platform/Kernel/SystemThread.h"
#include "Platform/Posix/SecretMemory.h"
#include "Platform/Messages/Notices.h"
#include "Platform/Text/DriveMap.h"
#include "Platform/Win32/VolumeApi.h"

namespace Nt::Host {
namespace {

// Targets scanned per port; a bit mask of the answering targets fits in 32 bits.
constexpr UCHAR kTargets = 32;
// Peripheral device types, from the low five bits of INQUIRY byte 0.
constexpr UCHAR kTypeDirectAccess = 0x00;
constexpr UCHAR kTypeCdrom = 0x05;

// The sink is copied out under the mutex and called without it, so it may be replaced while a
// notice is being sent.
struct SNoticeSink {
    std::mutex mutex;
    DeviceNoticeSink sink;
};

SNoticeSink& NoticeSink()
{
    static SNoticeSink* sink = new SNoticeSink; // lives as long as any thread may send a notice
    return *sink;
}

// Each device extension holds a pointer to its CClassDevice, which handles every request routed
// here.
NTSTATUS DispatchClass(PDEVICE_OBJECT device, PIRP irp)
{
    return (*static_cast<CClassDevice**>(device->DeviceExtension))->Dispatch(irp);
}

// The notices a change of the devices owes, sent once no lock is held.
struct SPendingNotices {
    ULONG arrived = 0;
    ULONG left = 0;

    // Departures go before arrivals, so a letter in both masks is seen to leave and then come
    // back.
    void Send() const
    {
        if (left != 0)
            SendDeviceNotice(false, left, 0);
        if (arrived != 0)
            SendDeviceNotice(true, arrived, 0);
    }
};

// Both handlers are copied out under the mutex and called without it, by NoteVolumeRecord and
// AskVolumeView.
struct SViewHandlers {
    std::mutex mutex;
    VolumeRecordWatcher watcher;
    VolumeViewHook hook;
};

SViewHandlers& ViewHandlers()
{
    static SViewHandlers* handlers = new SViewHandlers; // lives as long as any thread may call them
    return *handlers;
}

// 'A' gives bit 0 and 'D' gives 0x8. A device without a letter (0) adds nothing to a mask.
ULONG MaskOf(char letter)
{
    return letter != 0 ? 1u << (letter - 'A') : 0;
}

class CStorageStack final : public IScsiPortObserver {
public:
    static CStorageStack& Instance()
    {
        static CStorageStack* stack = new CStorageStack; // lives as long as any port may call it
        return *stack;
    }

    // Both driver objects route the same five major functions to their devices. After registering
    // as observer, it inquires every target of the ports scanned earlier itself, so those units
    // get devices too. If the poll thread cannot start, Stop undoes everything and its status is
    // returned.
    NTSTATUS Start(bool pollMedia)
    {
        {
            std::lock_guard lock(mMutex);
            if (mRunning)
                return STATUS_SUCCESS;
            mDisk = CreateDriverObject(u"Disk");
            mCdrom = CreateDriverObject(u"Cdrom");
            for (PDRIVER_OBJECT driver : {mDisk, mCdrom}) {
                for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_FLUSH_BUFFERS, IRP_MJ_DEVICE_CONTROL,
                                    IRP_MJ_FILE_SYSTEM_CONTROL})
                    driver->MajorFunction[major] = DispatchClass;
            }
            mRunning = true;
        }
        // A new host knows no volumes yet.
        Qvt::Win32::ClearVolumeRecords();
        ObserveScsiPorts(this);
        // The ports that were scanned before the stack came.
        for (ULONG port : ScsiPortNumbers()) {
            SScsiRescan rescan;
            for (UCHAR target = 0; target < kTargets; ++target) {
                if (ScsiPortInquiry(port, target, rescan.inquiry[target]))
                    rescan.targets |= 1u << target;
            }
            RescanEnded(port, rescan);
        }
        if (pollMedia) {
            // The event must exist before the poll thread first waits on it.
            KeInitializeEvent(&mStopPolling, NotificationEvent, FALSE);
            const NTSTATUS status = PsCreateSystemThread(&mPoller, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                                         &CStorageStack::PollThread, this);
            if (!NT_SUCCESS(status)) {
                Stop();
                return status;
            }
        }
        return STATUS_SUCCESS;
    }

    // Observing ends first, so no rescan adds devices while the stack goes down. The poll thread
    // is signalled and joined before mMutex is taken, because Poll takes that mutex. This part
    // also runs when the stack is not running, as on Start's failure path. Device numbers restart
    // from 0 after Stop.
    void Stop()
    {
        ObserveScsiPorts(nullptr);
        if (mPoller != nullptr) {
            KeSetEvent(&mStopPolling, IO_NO_INCREMENT, FALSE);
            ZwWaitForSingleObject(mPoller, FALSE, nullptr);
            ZwClose(mPoller);
            mPoller = nullptr;
        }
        std::lock_guard lock(mMutex);
        if (!mRunning)
            return;
        for (auto& [address, device] : mDevices)
            Forget(*device);
        mDevices.clear();
        mDiskNumbers = 0;
        mCdromNumbers = 0;
        DeleteDriverObject(std::exchange(mDisk, nullptr));
        DeleteDriverObject(std::exchange(mCdrom, nullptr));
        mRunning = false;
    }

    // A device that is present but no longer a unit, or that changed between disk and CD, is
    // retired and its letter added to the departures. A unit then reuses its address's device,
    // keeping its letter, and arrives with the next number of its kind. For example, a disk that
    // answers as a CD leaves and arrives in the same rescan, under the same letter.
    void RescanEnded(ULONG port, const SScsiRescan& rescan) override
    {
        SPendingNotices notices;
        {
            std::lock_guard lock(mMutex);
            if (!mRunning)
                return;
            for (UCHAR target = 0; target < kTargets; ++target) {
                const UCHAR* inquiry = rescan.inquiry[target];
                const UCHAR type = inquiry[0] & 0x1F;
                // A target that did not answer (a selection time-out among
                // them), or answers for no disk or CD/DVD unit, has no device.
                const bool unit = (rescan.targets & 1u << target) && (inquiry[0] & 0xE0) == 0 &&
                                  (type == kTypeDirectAccess || type == kTypeCdrom);
                CClassDevice* device = Find(port, target);
                if (device != nullptr && device->Present() && (!unit || device->IsCdrom() != (type == kTypeCdrom))) {
                    Forget(*device);
                    notices.left |= MaskOf(device->Letter());
                }
                if (!unit)
                    continue;
                if (device == nullptr)
                    device = Add(port, target);
                if (device != nullptr && !device->Present()) {
                    const bool cdrom = type == kTypeCdrom;
                    // The number is taken before Arrive, so a failed arrival uses it up too.
                    const ULONG number = cdrom ? mCdromNumbers++ : mDiskNumbers++;
                    if (NT_SUCCESS(device->Arrive(cdrom ? mCdrom : mDisk, cdrom, number)))
                        notices.arrived |= MaskOf(device->Letter());
                }
            }
        }
        // A letter that went and came in one rescan is told as both.
        notices.Send();
    }

    // Devices stay in mDevices, so a later rescan of the port brings them back under the same
    // letters.
    void PortGoing(ULONG port) override
    {
        SPendingNotices notices;
        {
            std::lock_guard lock(mMutex);
            for (auto& [address, device] : mDevices) {
                if (address.first == port && device->Present()) {
                    Forget(*device);
                    notices.left |= MaskOf(device->Letter());
                }
            }
        }
        notices.Send();
    }

    // Works on a snapshot of present devices and polls each without the stack's lock. A media
    // change, or a record the device says is due, rewrites the volume record. A replaced medium is
    // told as a removal and then an arrival.
    void Poll()
    {
        for (CClassDevice* device : PresentDevices()) {
            const ULONG mask = MaskOf(device->Letter());
            const CClassDevice::EMediaChange change = device->PollMedia();
            if (change != CClassDevice::EMediaChange::None || device->TakeRecordDue())
                Publish(*device);
            switch (change) {
            case CClassDevice::EMediaChange::Arrived:
                SendDeviceNotice(true, mask, kNoticeMedia);
                break;
            case CClassDevice::EMediaChange::Left:
                SendDeviceNotice(false, mask, kNoticeMedia);
                break;
            case CClassDevice::EMediaChange::Replaced:
                SendDeviceNotice(false, mask, kNoticeMedia);
                SendDeviceNotice(true, mask, kNoticeMedia);
                break;
            case CClassDevice::EMediaChange::None:
                break;
            }
        }
    }

    // Find does not check Present, so a unit that has gone still reports the letter it keeps; 0
    // when the address never had a unit.
    char LetterOf(ULONG port, UCHAR target)
    {
        std::lock_guard lock(mMutex);
        CClassDevice* device = Find(port, target);
        return device != nullptr ? device->Letter() : 0;
    }

    // Only present devices with a letter, sorted by letter.
    std::vector<SLetteredUnit> Lettered()
    {
        std::lock_guard lock(mMutex);
        std::vector<SLetteredUnit> units;
        for (auto& [address, device] : mDevices) {
            if (device->Letter() != 0 && device->Present())
                units.push_back({device->Letter(), address.first, address.second, device->IsCdrom()});
        }
        std::sort(units.begin(), units.end(),
                  [](const SLetteredUnit& a, const SLetteredUnit& b) { return a.letter < b.letter; });
        return units;
    }

    // The present device with the letter, or null.
    CClassDevice* WithLetter(char letter)
    {
        if (letter >= 'a' && letter <= 'z')
            letter = static_cast<char>(letter - 'a' + 'A');
        std::lock_guard lock(mMutex);
        for (auto& [address, device] : mDevices) {
            if (device->Letter() == letter && device->Present())
                return device.get();
        }
        return nullptr;
    }

private:
    // The device goes, and its volume record with it.
    static void Forget(CClassDevice& device)
    {
        device.Leave();
        if (device.Letter() != 0) {
            Qvt::Win32::RemoveVolumeRecord(device.Letter());
            NoteVolumeRecord(device.Letter());
        }
    }

    // Writes what the medium says of its volume, for every program's
    // GetVolumeInformationA.
    static void Publish(CClassDevice& device)
    {
        if (device.Letter() == 0)
            return;
        Qvt::Win32::SVolumeRecord record;
        record.cdrom = device.IsCdrom();
        if (device.HasMedium()) {
            SVolumeInformation information;
            const NTSTATUS status = device.VolumeInformation(information);
            record.medium = status != STATUS_NO_MEDIA_IN_DEVICE;
            if (NT_SUCCESS(status)) {
                record.label = information.label;
                record.fileSystem = information.fileSystem;
                record.serial = information.serial;
            }
        }
        Qvt::Win32::WriteVolumeRecord(device.Letter(), record);
        NoteVolumeRecord(device.Letter());
    }

    CClassDevice* Find(ULONG port, UCHAR target)
    {
        const auto found = mDevices.find({port, target});
        return found == mDevices.end() ? nullptr : found->second.get();
    }

    // The letter is chosen once, when the address first gets a unit, and never changes.
    CClassDevice* Add(ULONG port, UCHAR target)
    {
        auto device = std::make_unique<CClassDevice>(port, target, FreeLetter());
        CClassDevice* added = device.get();
        mDevices.emplace(std::make_pair(port, target), std::move(device));
        return added;
    }

    // The lowest letter from D: that no unit holds, the drive map does not
    // name and nothing else links; 0 when all are taken.
    char FreeLetter() const
    {
        // An absent device keeps its letter here too, since mDevices holds every address that ever
        // had a unit.
        for (char letter = 'D'; letter <= 'Z'; ++letter) {
            bool taken = Qvt::Text::IsDriveLetterMapped(letter);
            for (const auto& [address, device] : mDevices)
                taken = taken || device->Letter() == letter;
            const std::u16string link = u"\\??\\" + std::u16string(1, static_cast<char16_t>(letter)) + u":";
            if (!taken && FindDevice(link.c_str()) == nullptr)
                return letter;
        }
        return 0;
    }

    // Copied under the lock so Poll can work on the devices without holding it.
    std::vector<CClassDevice*> PresentDevices()
    {
        std::lock_guard lock(mMutex);
        std::vector<CClassDevice*> present;
        for (auto& [address, device] : mDevices) {
            if (device->Present())
                present.push_back(device.get());
        }
        return present;
    }

    // A negative interval means a relative wait in 100 ns units: 500 ms gives -5,000,000. The loop
    // ends when the stop event is set, since the wait then no longer times out.
    static void PollThread(PVOID context)
    {
        auto* stack = static_cast<CStorageStack*>(context);
        LARGE_INTEGER interval;
        interval.QuadPart = -static_cast<LONGLONG>(kMediaPollMilliseconds) * 10000;
        while (KeWaitForSingleObject(&stack->mStopPolling, Executive, KernelMode, FALSE, &interval) == STATUS_TIMEOUT) {
            stack->Poll();
            // A poll reads the media (their volumes' sectors, deciphered
            // with the units' keys): what it left on this thread's stack
            // and in its registers goes before the thread waits again.
            Qvt::Posix::WipeStackBelow();
        }
    }

    std::mutex mMutex;
    bool mRunning = false;
    PDRIVER_OBJECT mDisk = nullptr;
    PDRIVER_OBJECT mCdrom = nullptr;
    // Counted separately for each kind, one per arrival, and reset by Stop.
    ULONG mDiskNumbers = 0;
    ULONG mCdromNumbers = 0;
    // Every (port, target) that ever had a unit, with the letter it keeps.
    std::map<std::pair<ULONG, UCHAR>, std::unique_ptr<CClassDevice>> mDevices;
    HANDLE mPoller = nullptr;
    KEVENT mStopPolling;
};

} // namespace

// An empty mask sends nothing. With no sink set, the notice is broadcast as a volume arrival or
// removal.
void SendDeviceNotice(bool arrival, ULONG unitMask, USHORT flags)
{
    if (unitMask == 0)
        return;
    SNoticeSink& sink = NoticeSink();
    DeviceNoticeSink own;
    {
        std::lock_guard lock(sink.mutex);
        own = sink.sink;
    }
    if (own) {
        own(arrival, unitMask, flags);
        return;
    }
    Qvt::Messages::BroadcastDeviceChange(arrival ? Qvt::Messages::VolumeChange::Arrival
                                                 : Qvt::Messages::VolumeChange::Removal,
                                         unitMask, flags);
}

NTSTATUS StartStorageStack(bool pollMedia)
{
    return CStorageStack::Instance().Start(pollMedia);
}

void StopStorageStack()
{
    CStorageStack::Instance().Stop();
}

void PollMedia()
{
    CStorageStack::Instance().Poll();
}

// Only path 0 and LUN 0 have devices.
char DriveLetterOf(ULONG portNumber, UCHAR pathId, UCHAR targetId, UCHAR lun)
{
    if (pathId != 0 || lun != 0)
        return 0;
    return CStorageStack::Instance().LetterOf(portNumber, targetId);
}

std::vector<SLetteredUnit> LetteredUnits()
{
    return CStorageStack::Instance().Lettered();
}

// The result is cleared first, so a letter without a present device leaves it empty and gives
// STATUS_NO_SUCH_DEVICE.
NTSTATUS QueryVolumeInformation(char letter, SVolumeInformation& information)
{
    information = {};
    CClassDevice* device = CStorageStack::Instance().WithLetter(letter);
    if (device == nullptr)
        return STATUS_NO_SUCH_DEVICE;
    return device->VolumeInformation(information);
}

void SetVolumeFilesOpen(char letter, bool open)
{
    if (CClassDevice* device = CStorageStack::Instance().WithLetter(letter))
        device->SetFilesOpen(open);
}

void SetVolumeViewHandlers(VolumeRecordWatcher watcher, VolumeViewHook hook)
{
    SViewHandlers& handlers = ViewHandlers();
    std::lock_guard lock(handlers.mutex);
    handlers.watcher = std::move(watcher);
    handlers.hook = std::move(hook);
}

void NoteVolumeRecord(char letter)
{
    VolumeRecordWatcher watcher;
    {
        SViewHandlers& handlers = ViewHandlers();
        std::lock_guard lock(handlers.mutex);
        watcher = handlers.watcher;
    }
    if (watcher)
        watcher(letter);
}

// A request is allowed when no hook is set or the letter is 0; otherwise the hook decides.
bool AskVolumeView(char letter, EVolumeViewRequest request)
{
    VolumeViewHook hook;
    {
        SViewHandlers& handlers = ViewHandlers();
        std::lock_guard lock(handlers.mutex);
        hook = handlers.hook;
    }
    return !hook || letter == 0 || hook(letter, request);
}

// An empty sink returns notices to the broadcast.
void SetDeviceNoticeSink(DeviceNoticeSink sink)
{
    SNoticeSink& own = NoticeSink();
    std::lock_guard lock(own.mutex);
    own.sink = std::move(sink);
}

} // namespace Nt::Host
