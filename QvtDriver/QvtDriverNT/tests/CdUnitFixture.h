// A loaded driver on the test machine with one CD unit at 0/2/0, the
// helpers that send it CDBs through the port, and the notice the ASPI layer
// holds. The clock runs (scaled), so requests the worker serves complete
// from the port's timer.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "QvtDriver/QvtDriverNT/AspiFacade.h"
#include "QvtDriver/QvtDriverNT/CdromMedium.h"
#include "QvtDriver/QvtDriverNT/CdromUnit.h"
#include "QvtDriver/QvtDriverNT/SrbExtension.h"
#include "QvtDriver/QvtDriverNT/tests/CdFixtures.h"
#include "QvtDriver/QvtDriverNT/tests/TestStreams.h"
#include "QvtDriver/QvtDriverNT/tests/UnitFixture.h"

namespace Qvt::test {

using Bytes = std::vector<uint8_t>;
using Nt::test::SrbResult;

inline constexpr uint8_t kTarget = 2;

inline std::string StateRoot()
{
    const char* root = std::getenv("QVT_ROOT");
    return root != nullptr ? root : ".";
}

inline Bytes ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A one-track ISO of a few files, made by xorriso.
inline Bytes MakeIso()
{
    const std::string root = StateRoot() + "/isofiles";
    std::system(("mkdir -p " + root).c_str());
    std::ofstream(root + "/readme.txt") << "a CD unit over an ISO image\n";
    std::ofstream big(root + "/pattern.bin", std::ios::binary);
    for (uint32_t i = 0; i < 300000; ++i)
        big.put(static_cast<char>(i * 7 + i / 4096));
    big.close();
    const std::string iso = StateRoot() + "/unit.iso";
    const std::string command = "xorriso -as mkisofs -quiet -V QVT_CD -o " + iso + " " + root + " 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        return {};
    return ReadWhole(iso);
}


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
        LoadWithCdUnit();
    }

    // Loads the driver, the world making it the one CD unit, and makes sure
    // its parameters key exists.
    void LoadWithCdUnit()
    {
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

    // A raw-sector medium over `bytes` as `info` lays them out.
    CQvtCdromMedium* AttachRaw(std::unique_ptr<CQvtFileCdromMountInfo> info, Bytes bytes)
    {
        auto medium = std::make_unique<CQvtCdromMedium>();
        EXPECT_TRUE(medium->IsntError());
        auto* stream = new CMemoryStream(info.get(), bytes.size());
        stream->Bytes() = std::move(bytes);
        const CErrorState attach = medium->Attach(info.get(), stream);
        EXPECT_TRUE(attach.IsntError()) << attach.ErrorCode();
        if (attach.IsError()) {
            delete stream;
            return nullptr;
        }
        info.release();
        const CErrorState error = mUnit->AttachMedium(medium.get(), false);
        EXPECT_TRUE(error.IsntError()) << error.ErrorCode();
        if (error.IsError())
            return nullptr;
        Run(SCdb::Of(0x00));
        return medium.release();
    }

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

inline SCdb ReadCd(uint32_t lba, uint32_t count, uint8_t expectedType, uint8_t flags = 0x10)
{
    return SCdb::Of(0xBE).Set(1, static_cast<uint8_t>(expectedType << 2)).SetBE32(2, lba).SetBE24(6, count).Set(9, flags);
}

// The mount service's internal READ CD: CD-DA sectors, user data.
class CInternalRead {
public:
    CInternalRead(uint32_t lba, uint32_t count, uint32_t bytes)
        : mSrb(SCdb::Of(0xBE).Set(1, 0x04).SetBE32(2, lba).SetBE24(6, count).Set(9, 0x10), bytes)
    {
        mSrb.Get()->SrbStatus = 0;
        auto* extension = static_cast<QvtSrbExtension*>(mSrb.Get()->SrbExtension);
        extension->InternalRequest = 1;
        extension->CompletionEvent = &mDone;
    }

    Nt::PSCSI_REQUEST_BLOCK Srb() { return mSrb.Get(); }
    std::vector<uint8_t>& Data() { return mSrb.Data(); }
    SSense Sense()
    {
        const std::vector<uint8_t>& sense = mSrb.Sense();
        return {static_cast<uint8_t>(sense[2] & 0x0F), sense[12], sense[13]};
    }
    // Waits for the release, then checks there was exactly one. The wait is
    // in kernel time, which the fixture's clock runs fast: its bound is
    // seconds of real time even under the thread sanitizer.
    bool ReleasedOnce(uint32_t milliseconds = 10000000) { return mDone.Wait(milliseconds) && !mDone.Wait(0); }

private:
    CDirectSrb mSrb;
    CSemaphore mDone;
};

} // namespace Qvt::test
