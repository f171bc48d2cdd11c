// A loaded driver on the test machine with test units at targets 0 (disk
// kind) and 1 (CD kind) and a disk unit at target 2, made as the unit table
// is, and helpers that send CDBs to them through the port.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "Platform/Kernel/tests/Machine.h"
#include "QvtDriver/QvtDriverNT/DiskUnit.h"
#include "QvtDriver/QvtDriverNT/DriverEntry.h"
#include "QvtDriver/QvtDriverNT/DriverGlobals.h"
#include "QvtDriver/QvtDriverNT/RegistryStore.h"
#include "QvtDriver/QvtDriverNT/tests/DriverFakes.h"
#include "QvtDriver/QvtDriverNT/tests/UnitTestKit.h"

namespace Qvt::test {

inline Nt::test::Srb ToSrb(uint8_t target, const SCdb& cdb)
{
    const uint8_t* b = cdb.bytes;
    return Nt::test::Srb::Scsi(target, {b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11],
                                        b[12], b[13], b[14], b[15]})
        .CdbLength(cdb.length);
}

template <Nt::Host::EClockMode kClock, int kSpeedup = 1>
class TUnitFixture : public testing::Test {
protected:
    TUnitFixture() : mMachine(kClock, kSpeedup) {}

    void SetUp() override
    {
        mWorld = &FakeWorld::Install();
        mWorld->makeUnits = [this](FakeWorld& world) {
            mUnit = &world.Own(0, std::make_unique<CTestUnit>(CQvtLogicalUnit::eUnitKind_Disk));
            mCdUnit = &world.Own(1, std::make_unique<CTestUnit>(CQvtLogicalUnit::eUnitKind_Cdrom));
            mDisk = &world.Own(2, std::make_unique<CQvtDiskUnit>());
            mUnit->SetAddress(0, 0, 0);
            mCdUnit->SetAddress(0, 1, 0);
            mDisk->SetAddress(0, 2, 0);
        };
        ASSERT_EQ(mMachine.LoadDriver(&DriverEntry), Nt::STATUS_SUCCESS);
        if constexpr (kClock == Nt::Host::EClockMode::Manual)
            mMachine.Advance(1);
        // The Parameters key, which the saved unit list would have made.
        ASSERT_TRUE(CQvtRegistryStore(ParametersPath()->View()).IsntError());
    }

    void TearDown() override
    {
        mUnit = mCdUnit = nullptr;
        mDisk = nullptr;
        if (mMachine.Loaded()) {
            EXPECT_TRUE(mMachine.UnloadDriver());
        }
        FakeWorld::Uninstall();
    }

    // A fresh machine for the next case of a table (the first case has one).
    void Reload(bool first)
    {
        if (first)
            return;
        TearDown();
        SetUp();
    }

    // Attaches a scripted medium of `sectors` sectors to the disk unit; the
    // unit owns it.
    CScriptedMedium* Attach(uint64_t sectors = 100, bool memoryDisk = true, bool save = false)
    {
        std::unique_ptr<CScriptedMedium> medium = CScriptedMedium::Make(sectors, memoryDisk);
        EXPECT_TRUE(medium);
        if (!medium)
            return nullptr;
        const CErrorState error = mUnit->AttachMedium(medium.get(), save);
        EXPECT_TRUE(error.IsntError()) << error.ErrorCode();
        return error.IsntError() ? medium.release() : nullptr;
    }

    Nt::test::SrbResult Run(const SCdb& cdb, Nt::ULONG in = 0, uint8_t target = 0)
    {
        Nt::test::Srb srb = ToSrb(target, cdb);
        if (in != 0)
            srb.In(in);
        return Port().Execute(std::move(srb));
    }

    Nt::test::SrbResult Send(const SCdb& cdb, std::vector<uint8_t> out, uint8_t target = 0)
    {
        return Port().Execute(ToSrb(target, cdb).Out(std::move(out)));
    }

    // Clears a pending unit attention with one TEST UNIT READY.
    void TakeAttention() { Run(SCdb::Of(0x00)); }

    Nt::test::Port Port() const { return mMachine.FirstPort(); }

    Nt::test::Machine mMachine;
    FakeWorld* mWorld = nullptr;
    CTestUnit* mUnit = nullptr;
    CTestUnit* mCdUnit = nullptr;
    CQvtDiskUnit* mDisk = nullptr;
};

using UnitTest = TUnitFixture<Nt::Host::EClockMode::Manual>;

// Sense key, ASC and ASCQ of a CHECK CONDITION answer; {0xFF...} without.
struct SSense {
    uint8_t key;
    uint8_t asc;
    uint8_t ascq;
    bool operator==(const SSense&) const = default;
};

inline SSense SenseOf(const Nt::test::SrbResult& result)
{
    if (result.sense.size() < 14)
        return {0xFF, 0xFF, 0xFF};
    return {static_cast<uint8_t>(result.sense[2] & 0x0F), result.sense[12], result.sense[13]};
}

// Waits in real time, the kernel clock left as it is, until the request has
// ended; false when it has not after 10 s.
inline bool WaitUntilDone(const Nt::test::PendingSrb& pending)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pending.Done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    return pending.Done();
}

inline std::ostream& operator<<(std::ostream& out, const SSense& sense)
{
    return out << std::hex << int(sense.key) << "/" << int(sense.asc) << "/" << int(sense.ascq) << std::dec;
}

} // namespace Qvt::test
