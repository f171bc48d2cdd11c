// One class device: the disk or CD/DVD drive a port's target stands for, with
// its drive letter, the opens on it and their volume state (lock, dismount,
// medium-removal prevention), and the requests it turns into SCSI commands
// to its unit. It lives for the host's life; its device object comes when
// the target arrives and goes when it leaves.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>

#include "Platform/Kernel/IoManager.h"
#include "Platform/Kernel/ScsiPort.h"
#include "Platform/Kernel/ScsiPortHost.h"
#include "Platform/Kernel/StorageIoctl.h"
#include "Platform/Kernel/Storage/TransferPieces.h"
#include "Platform/Kernel/Storage/VolumeLabel.h"

namespace Nt::Host {

// Tells every window that a volume (kNoticeMedia: a medium) came or went;
// the storage stack's notice sink.
inline constexpr USHORT kNoticeMedia = 0x0001;
void SendDeviceNotice(bool arrival, ULONG unitMask, USHORT flags);

// One SCSI command's outcome as the class sees it.
struct SClassCommand {
    NTSTATUS status = STATUS_SUCCESS; // of the port's delivery, not of the command
    UCHAR scsiStatus = 0;
    ULONG transferred = 0;
    UCHAR senseLength = 0;
    UCHAR sense[32] = {};
};

class CClassDevice {
public:
    enum class EMediaChange : uint8_t { None, Arrived, Left, Replaced };

    CClassDevice(ULONG port, UCHAR target, char letter);
    CClassDevice(const CClassDevice&) = delete;
    CClassDevice& operator=(const CClassDevice&) = delete;

    ULONG Port() const { return mPort; }
    UCHAR Target() const { return mTarget; }
    char Letter() const { return mLetter; }
    bool Present() const;
    bool IsCdrom() const;

    // The target answered INQUIRY: a device of its kind, named
    // "\Device\<kind><number>", and its letter's link.
    NTSTATUS Arrive(PDRIVER_OBJECT driver, bool cdrom, ULONG number);
    // The target is gone: its link and device go, its opens are forgotten.
    void Leave();

    NTSTATUS Dispatch(PIRP irp);

    // One media poll; the first learns the state without a change.
    EMediaChange PollMedia();
    NTSTATUS VolumeInformation(SVolumeInformation& information);
    // Whether the last poll found a medium.
    bool HasMedium() const;
    // Whether the volume record is to be written again (the device came),
    // and no longer.
    bool TakeRecordDue();
    void SetFilesOpen(bool open);

private:
    struct SOpen {
        bool dataAccess = false;
        bool dismounted = false;
        uint32_t prevents = 0;
        bool view = false; // the volume's file system (the drive view)
    };
    enum class EMedia : uint8_t { Unknown, Present, Absent };

    NTSTATUS Create(PIO_STACK_LOCATION stack);
    void Close(PIO_STACK_LOCATION stack);
    // Whether the open is known and its volume was not dismounted under it.
    bool OpenIsMounted(PFILE_OBJECT file) const;
    NTSTATUS Flush(PFILE_OBJECT file);
    NTSTATUS Control(PIRP irp, ULONG_PTR& information);

    NTSTATUS GetAddress(PVOID buffer, ULONG outputLength, ULONG_PTR& information) const;
    NTSTATUS GetCapabilities(PVOID buffer, ULONG outputLength, ULONG_PTR& information) const;
    NTSTATUS QueryProperty(PVOID buffer, ULONG inputLength, ULONG outputLength, ULONG_PTR& information) const;
    NTSTATUS GetGeometry(PVOID buffer, ULONG outputLength, ULONG_PTR& information);
    // A direct record's data address is the requestor's (`requestorMode`):
    // it resolves through RequestDataAddress (UserMemory.h).
    NTSTATUS PassThrough(PVOID buffer, ULONG inputLength, ULONG outputLength, bool direct,
                         KPROCESSOR_MODE requestorMode, ULONG_PTR& information);
    // Whether the process of the current request may change the unit: the
    // system and root may, and while the driver names the unit's owner, that
    // user; anyone may change a unit the driver names no owner for.
    bool MayChangeUnit() const;
    // Sends the unit FLUSH and records the flush of its volume.
    NTSTATUS FlushUnit();
    // `driversOwn`: a request of kernel mode, a driver's.
    NTSTATUS Eject(PFILE_OBJECT file, bool driversOwn);
    NTSTATUS MediaRemoval(PFILE_OBJECT file, PVOID buffer, ULONG inputLength);
    NTSTATUS LockVolume(PFILE_OBJECT file);
    NTSTATUS UnlockVolume(PFILE_OBJECT file);
    NTSTATUS DismountVolume(PFILE_OBJECT file);
    NTSTATUS AttachView(PFILE_OBJECT file);
    // Whether an open other than `file` (and the view) has the volume's data.
    bool OthersHaveData(PFILE_OBJECT file) const;

    // Sends one command to the unit and waits for it.
    SClassCommand Execute(std::span<const UCHAR> cdb, ULONG srbFlags, void* data, ULONG length) const;
    // A READ or WRITE longer than the adapter takes, sent in the pieces
    // CutTransfer made of it (Platform/Kernel/Storage/TransferPieces.h), all
    // queued at the port at once, and answered as one.
    SClassCommand ExecuteTransfer(std::span<const UCHAR> cdb, std::span<const STransferPiece> pieces,
                                  ULONG srbFlags, UCHAR* data) const;
    // Execute's halves: the command sent to the port (one piece of the
    // `group`'s), and its answer awaited (null: no such port).
    CScsiRequest* Submit(std::span<const UCHAR> cdb, ULONG srbFlags, void* data, ULONG length,
                         SScsiRequestGroup* group = nullptr) const;
    SClassCommand Finish(CScsiRequest* submitted, std::span<const UCHAR> cdb, bool logFailure = true) const;
    // A command of the class's own, its sense turned into a status; a unit
    // attention is retried.
    NTSTATUS Command(std::span<const UCHAR> cdb, ULONG srbFlags, void* data, ULONG length,
                     ULONG* transferred = nullptr);
    NTSTATUS ReadCapacity(ULONG& lastBlock, ULONG& blockLength);
    NTSTATUS ReadBytes(uint64_t offset, std::span<uint8_t> buffer, ULONG blockLength);
    NTSTATUS SetPrevention(bool prevent);
    bool TestReady(bool& present);
    ULONG MaximumTransferLength() const;
    // The longest transfer a caller may ask for: longer than the adapter's
    // for a READ or WRITE, which goes in pieces.
    ULONG LargestTransfer() const;
    ULONG AlignmentMask() const;
    void NoteMedia(EMedia media);

    const ULONG mPort;
    const UCHAR mTarget;
    const char mLetter; // 0: none
    std::u16string mDeviceName;
    std::u16string mLinkName;

    mutable std::mutex mMutex;
    PDEVICE_OBJECT mDevice = nullptr;
    bool mCdrom = false;
    bool mLinked = false;
    std::unordered_map<PFILE_OBJECT, SOpen> mOpens;
    PFILE_OBJECT mLockedBy = nullptr;
    uint32_t mPrevents = 0;
    bool mFilesOpen = false;
    EMedia mMedia = EMedia::Unknown;
    bool mRecordDue = false;
};

} // namespace Nt::Host
