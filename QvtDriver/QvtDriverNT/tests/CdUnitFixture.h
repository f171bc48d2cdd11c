// A loaded driver on the test machine with one CD unit at 0/2/0, the
// helpers that send it CDBs through the port, and the notice the ASPI layer
// holds. The clock runs (scaled), so requests the worker serves complete
// from the port's timer.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "QvtDriver/QvtDriverNT/AspiFacade.h"
#include "QvtDriver/QvtDriverNT/CdromUnit.h"
#include "QvtDriver/QvtDriverNT/tests/CdFixtures.h"
#include "QvtDriver/QvtDriverNT/tests/UnitFixture.h"

namespace Qvt::test {

using Bytes = std::vector<uint8_t>;
using Nt::test::SrbResult;

inline constexpr uint8_t kTarget = 2;

// A CD unit whose worker and internal-request record a test can reach.
class CTestCdUnit : public CQvtCdromUnit {
public:
    using CQvtLogicalUnit::InternalRequest;
    CErrorState QueueBlockingTask(CGate& gate)
    {
        return Worker().QueueTask([](void* data) { static_cast<CGate*>(data)->Pass(); }, &gate);
    }
};

template <int kSpeedup>
class TCdUnitFixture : public testing::Test {
protected:
    TCdUnitFixture() : mMachine(Nt::Host::EClockMode::Scaled, kSpeedup) {}

    void SetUp() override
    {
        mWorld = &FakeWorld::Install();
        mWorld->makeUnits = [this](FakeWorld& world) {
            mUnit = &world.Own(kTarget, std::make_unique<CTestCdUnit>());
            mUnit->SetAddress(0, kTarget, 0);
        };
        ASSERT_EQ(mMachine.LoadDriver(&DriverEntry), Nt::STATUS_SUCCESS);
        ASSERT_TRUE(CQvtRegistryStore(ParametersPath()->View()).IsntError());
    }

    void TearDown() override
    {
        mUnit = nullptr;
        if (mMachine.Loaded()) {
            EXPECT_TRUE(mMachine.UnloadDriver());
        }
        FakeWorld::Uninstall();
    }

    // Attaches a scripted medium over `info` and takes the unit attention.
    CScriptedCdMedium* Attach(std::unique_ptr<CQvtFileCdromMountInfo> info)
    {
        std::unique_ptr<CScriptedCdMedium> medium = CScriptedCdMedium::Make(std::move(info));
        EXPECT_TRUE(medium);
        if (!medium)
            return nullptr;
        const CErrorState error = mUnit->AttachMedium(medium.get(), false);
        EXPECT_TRUE(error.IsntError()) << error.ErrorCode();
        if (error.IsError())
            return nullptr;
        Run(SCdb::Of(0x00));
        return medium.release();
    }
    CScriptedCdMedium* AttachTwoSessions() { return Attach(MakeTwoSessionInfo()); }

public:
    SrbResult Run(const SCdb& cdb, Nt::ULONG in = 0)
    {
        Nt::test::Srb srb = ToSrb(kTarget, cdb);
        if (in != 0)
            srb.In(in);
        return Port().Execute(std::move(srb));
    }
    SrbResult Send(const SCdb& cdb, Bytes out) { return Port().Execute(ToSrb(kTarget, cdb).Out(std::move(out))); }

protected:

    // The notice waiting in the ASPI layer, collected.
    static QvtDriverNotice TakeNotice()
    {
        QvtDriverNotice notice;
        EXPECT_TRUE(CQvtAspiFacade::Instance()->GetNotice(notice).IsntError());
        return notice;
    }

    Nt::test::Port Port() const { return mMachine.FirstPort(); }

    Nt::test::Machine mMachine;
    FakeWorld* mWorld = nullptr;
    CTestCdUnit* mUnit = nullptr;
};

using CdUnitTest = TCdUnitFixture<1000>;

} // namespace Qvt::test
