// Test kit for the driver's units: a gate that holds a call until a test
// lets it pass, a scripted medium (blocks of a known pattern, -99950 until the
// unit's worker owns the request, calls held at its gate), a concrete unit
// whose unit pages, block lengths and GET CONFIGURATION profile a test
// chooses, and CDB builders. Nothing here needs the test framework, so fuzz
// targets use it too.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Kernel/ScsiPort.h"
#include "Platform/Kernel/SystemThread.h"
#include "QvtDriver/QvtDriverNT/LogicalUnit.h"
#include "QvtDriver/QvtDriverNT/Medium.h"
#include "QvtDriver/QvtDriverNT/SrbSense.h"
#include "Shared/Image/QvtDeviceMountInfo.h"

namespace Qvt::test {

// Calls pass while the gate is open; a closed gate holds them until Open.
class CGate {
public:
    void Close();
    void Open();
    // Blocks while the gate is closed; counts the arrival.
    void Pass();
    // Waits until `count` calls have arrived in all.
    void WaitForArrivals(uint32_t count);
    uint32_t Arrivals();

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mClosed = false;
    uint32_t mArrivals = 0;
};

// The byte a scripted medium holds at offset `i` of block `lba`.
constexpr uint8_t PatternByte(uint32_t lba, uint32_t i)
{
    return static_cast<uint8_t>(lba * 13 + i * 7 + (i >> 8));
}

// A mount info of a memory disk or a file disk with `sectors` sectors.
std::unique_ptr<CQvtDeviceMountInfo> MakeMountInfo(uint64_t sectors, bool memoryDisk = true, bool readOnly = false);

class CScriptedMedium : public CQvtMedium {
public:
    struct SCall {
        bool write;
        uint32_t lba;
        uint32_t count;
        bool workerOwned;
        Nt::PKTHREAD thread; // the thread that made the call
    };

    // Attached to a mount info of `sectors` sectors; null when that fails.
    static std::unique_ptr<CScriptedMedium> Make(uint64_t sectors, bool memoryDisk = true);
    ~CScriptedMedium() override;

    CErrorState Read(Nt::PSCSI_REQUEST_BLOCK srb, uint32_t lba, uint32_t count, uint8_t expectedSectorType,
                     uint8_t flags, uint8_t subChannelSelection) override;
    CErrorState Write(Nt::PSCSI_REQUEST_BLOCK srb, uint32_t lba, uint32_t count) override;
    CErrorState Flush(Nt::PSCSI_REQUEST_BLOCK srb) override
    {
        SetSrbSuccess(srb);
        return {};
    }
    bool IsWriteProtected() override { return writeProtected; }

    std::vector<SCall> Calls();

    // Answers -99950 to a request the worker does not own yet.
    bool deferInStartIo = false;
    bool writeProtected = false;
    uint32_t blockLength = 512;
    // Reads and writes pass it (after the -99950 answer).
    CGate gate;
    // Set when the medium is destroyed.
    std::atomic<bool>* destroyed = nullptr;

private:
    CErrorState Record(Nt::PSCSI_REQUEST_BLOCK srb, bool write, uint32_t lba, uint32_t count);

    std::mutex mMutex;
    std::vector<SCall> mCalls;
};

// A unit whose own parts the test chooses.
class CTestUnit : public CQvtLogicalUnit {
public:
    using CQvtLogicalUnit::kProfileCdrom;
    using CQvtLogicalUnit::kProfileDvdrom;
    using CQvtLogicalUnit::kProfileNoMedium;
    using CQvtLogicalUnit::kProfileOther;
    using CQvtLogicalUnit::kProfileRemovableDisk;

    explicit CTestUnit(uint32_t kind = eUnitKind_Disk);

    uint32_t GetUnitKind() const override { return mKind; }
    bool ModeSelectUnitPage(bool pf, bool sp, const uint8_t* page, uint32_t length) override;
    bool ModeSenseUnitPages(uint8_t pageControl, uint8_t firstPage, uint8_t lastPage, uint8_t* buffer, uint32_t room,
                            uint32_t& length) override;
    // 0x10 only, with the kind's block length.
    bool SetReadFormat(uint8_t code) override;
    // The lengths in acceptedBlockLengths.
    bool SetBlockLength(uint32_t length) override;

    // Queues a task on the unit's worker that waits at `gate`.
    CErrorState QueueBlockingTask(CGate& gate);
    using CQvtLogicalUnit::BlockLength;
    using CQvtLogicalUnit::Worker;

    // GET CONFIGURATION answers for this profile and value.
    uint32_t profile = kProfileRemovableDisk;
    uint32_t value = 0;
    // Unit pages: accepted MODE SELECT pages are kept; MODE SENSE produces
    // `sensePage` when its code (byte 0) is asked for.
    bool acceptPages = false;
    std::vector<std::vector<uint8_t>> selectedPages;
    std::vector<uint8_t> sensePage;
    bool failSensePages = false;
    std::vector<uint32_t> acceptedBlockLengths;

private:
    void GetConfiguration(Nt::PSCSI_REQUEST_BLOCK srb);

    uint32_t mKind;
};

// Names the step that opens a restored unit's files for as long as it
// lives. The step is the driver's one for all units, so a test that plants
// its own puts none back when it ends, however it ends.
class CScopedDeferredOpenStep {
public:
    explicit CScopedDeferredOpenStep(CQvtLogicalUnit::DeferredOpenStep step)
    {
        CQvtLogicalUnit::SetDeferredOpenStep(step);
    }
    ~CScopedDeferredOpenStep() { CQvtLogicalUnit::SetDeferredOpenStep(nullptr); }
    CScopedDeferredOpenStep(const CScopedDeferredOpenStep&) = delete;
    CScopedDeferredOpenStep& operator=(const CScopedDeferredOpenStep&) = delete;
};

// A CDB of `length` bytes (6, 10, 12 or 16 by its group) with the fields
// set: opcode, then bytes by index.
struct SCdb {
    uint8_t bytes[16] = {};
    uint8_t length = 0;

    static SCdb Of(uint8_t opcode);
    SCdb& Set(uint8_t index, uint8_t value);
    SCdb& SetBE16(uint8_t index, uint16_t value);
    SCdb& SetBE24(uint8_t index, uint32_t value);
    SCdb& SetBE32(uint8_t index, uint32_t value);
    SCdb& Length(uint8_t cdbLength);
};

inline const SCdb kTestUnitReady = SCdb::Of(0x00);
SCdb Read10(uint32_t lba, uint16_t count);
SCdb Read12(uint32_t lba, uint32_t count);
SCdb Write10(uint32_t lba, uint16_t count);
SCdb Write12(uint32_t lba, uint32_t count);

// A request block with its own extension and buffers, for calling a unit
// directly (outside the port): data of `dataLength` bytes, sense of
// `senseLength`.
class CDirectSrb {
public:
    CDirectSrb(const SCdb& cdb, uint32_t dataLength, uint8_t senseLength = 18, bool dataOut = false);
    Nt::PSCSI_REQUEST_BLOCK Get() { return &mSrb; }
    std::vector<uint8_t>& Data() { return mData; }
    std::vector<uint8_t>& Sense() { return mSense; }

private:
    Nt::SCSI_REQUEST_BLOCK mSrb{};
    std::vector<uint8_t> mData;
    std::vector<uint8_t> mSense;
    std::vector<uint8_t> mExtension;
};

} // namespace Qvt::test
