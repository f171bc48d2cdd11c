// CQvtAspiLayerNT: the NT build's ASPI layer. It keeps a table of host
// adapters and targets modelled on the system's SCSI ports, built from the
// CD/DVD drives that the drive letters C to Z lead to, and answers the ASPI
// request blocks that user mode sends with driver command 100 (adapter
// inquiry, device type, SCSI pass-through, disk information). For the
// driver's own units it finds a unit's drive letter and device, ejects its
// medium through the system and reads a drive's sector size; it also holds
// the event through which posted notices wake the service.
//
// Every system call goes through two kernel routines, SendIoctlToPath and
// GetDeviceOfPath, which open a drive's path and send it a storage control
// request or take its device. The path a request went to last stays open
// for the sender's next request to it, until the drive behind it has gone,
// another path or sender comes, or the drives are looked at again.
#pragma once

#include <atomic>
#include <cstdint>

#include "Base/QvtArray.h"
#include "Platform/Kernel/Dispatcher.h"
#include "Platform/Kernel/IoManager.h"
#include "Platform/Kernel/NtTypes.h"
#include "Platform/Kernel/ObjectManager.h"
#include "Platform/Kernel/SpinLock.h"
#include "Platform/Kernel/StorageIoctl.h"
#include "QvtDriver/QvtDriverNT/AspiFacade.h"

namespace Qvt {

class CQvtAspiLayerNT : public CQvtAspiLayer {
public:
    // The name the layer answers adapter inquiries with.
    static constexpr char kManagerId[17] = "LtASPI for Winnt";
    // The letters whose drives the layer looks at.
    static constexpr char kFirstLetter = 'C';
    static constexpr char kLastLetter = 'Z';
    // A drive whose adapter says nothing of its alignment.
    static constexpr uint32_t kDefaultAlignmentMask = 15;

    // An empty table with room for three adapters.
    CQvtAspiLayerNT();
    // Frees the table and drops the change event.
    ~CQvtAspiLayerNT() override;

    CErrorState Initialize() override;
    void Uninitialize() override { ReleaseChangeEvent(); }

    // The unit operations: find the unit's drive (and cache the system's
    // device of it in the unit), forget the cached device, eject the unit's
    // medium through the system (an empty drive counts as ejected), find
    // its letter. -99989 for a unit no letter leads to.
    CErrorState FindUnitDevice(CQvtLogicalUnit* unit);
    CErrorState ForgetUnitDevice(CQvtLogicalUnit* unit);
    CErrorState EjectUnitMedium(CQvtLogicalUnit* unit) override;
    CErrorState GetUnitDriveLetter(CQvtLogicalUnit* unit, uint8_t& letter) override;
    // The bytes per sector of the drive with the letter.
    CErrorState GetBytesPerSector(char driveLetter, uint32_t* bytesPerSector) override;

    CErrorState SetChangeEvent(Nt::HANDLE event) override;
    void ReleaseChangeEvent();
    // Sets the event registered last, when there is one.
    void SignalChangeEvent() override;

    // Runs the request block the sender registered, in place. The answer is
    // success whenever the block could hold a status byte, and every
    // outcome is in that byte; a block of fewer than two bytes gives -99977.
    CErrorState ExecuteAspiRequest(QvtUserPtr32 requestBlock) override;

    // The number of the SCSI port that carries this driver's own units,
    // found once (-1 until found).
    virtual int32_t FindOwnPortNumber();

    // The ASPI status for a pass-through that the system did not carry out.
    static uint8_t StatusOfUnsentPassThrough(Nt::NTSTATUS status);
    // The number of bytes an alignment mask needs.
    static uint8_t MaskByteCount(uint32_t mask);

protected:
    // The kernel routines, virtual so that tests can stand a scripted
    // storage stack in their place.
    // Opens the path, sends the control request and waits for it: -99990
    // with any status other than success.
    virtual CErrorState SendIoctlToPath(const Nt::UNICODE_STRING& path, Nt::ULONG controlCode, Nt::PVOID input,
                                        Nt::ULONG inputLength, Nt::PVOID output, Nt::ULONG outputLength);
    // The device behind the path, referenced: -99989 with the status.
    virtual CErrorState GetDeviceOfPath(const Nt::UNICODE_STRING& path, Nt::PDEVICE_OBJECT& device);
    // Drops the reference GetDeviceOfPath took.
    virtual void DereferenceDevice(Nt::PDEVICE_OBJECT device) { Nt::ObDereferenceObject(device); }
    // The system's number of SCSI ports, and this driver's own object.
    virtual Nt::ULONG SystemScsiPortCount();
    virtual Nt::PDRIVER_OBJECT OwnDriverObject();

private:
    // "\??\X:" of a letter.
    class CDrivePath {
    public:
        explicit CDrivePath(char letter);
        const Nt::UNICODE_STRING& View() const { return mView; }

    private:
        Nt::WCHAR mText[7];
        Nt::UNICODE_STRING mView;
    };

    struct STarget {
        using QvtRelocatable = STarget;
        uint8_t letter = 0;
        uint8_t deviceType = 0;
        Nt::SCSI_ADDRESS address{};
        uint32_t alignmentMask = 0;
    };
    struct SAdapter {
        using QvtRelocatable = SAdapter;
        uint8_t targetCount = 0;
        uint32_t alignmentMask = 0;
        CArray<STarget> targets;
    };
    struct SRequest;

    CErrorState FindUnitDrive(CQvtLogicalUnit& unit, uint8_t* letter);

    void EmptyTable();
    void RescanTable();
    void AddDrive(char letter, const Nt::SCSI_ADDRESS& address);
    bool Listed(const Nt::SCSI_ADDRESS& address) const;
    uint32_t QueryAlignmentMask(const Nt::UNICODE_STRING& path);
    bool IsCdromDrive(const Nt::UNICODE_STRING& path, const Nt::SCSI_ADDRESS& address, uint32_t mask);
    const STarget* FindTarget(SRequest& request, uint8_t target, uint8_t lun) const;

    void Dispatch(SRequest& request);
    void HostAdapterInquiry(SRequest& request);
    void GetDeviceType(SRequest& request);
    void ExecuteScsiCommand(SRequest& request);
    void GetDiskInfo(SRequest& request);

    Nt::KSPIN_LOCK mEventLock = 0;
    Nt::PKEVENT mChangeEvent = nullptr;
    Nt::LONG mBusy = 0;
    uint8_t mAdapterCount = 0;
    CArray<SAdapter> mAdapters;
    // Found by whichever unit's thread asks first.
    std::atomic<int32_t> mOwnPortNumber{-1};

    // The path kept open (AspiLayerKernel.cpp): opened with its sender's
    // rights, so that only that sender's requests use it, and taken out of
    // its place while a request uses it.
    struct SKeptPath {
        Nt::WCHAR text[7] = {};
        Nt::USHORT length = 0; // bytes; 0: none kept
        uint32_t processId = 0;
        Nt::HANDLE handle = nullptr;
    };
    // The kept handle of `path` for the calling sender, taken out (null when
    // there is none), and the handle given back to be kept, replacing (and
    // closing) any other.
    Nt::HANDLE TakeKeptPath(const Nt::UNICODE_STRING& path);
    void KeepPath(const Nt::UNICODE_STRING& path, Nt::HANDLE handle);
    void CloseKeptPath();
    Nt::KSPIN_LOCK mKeptLock = 0;
    SKeptPath mKept;
};

} // namespace Qvt
