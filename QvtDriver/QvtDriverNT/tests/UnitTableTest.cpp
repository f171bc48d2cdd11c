// The driver's unit table on the test machine, with fake units that change
// their flags at INQUIRY as real units do: the saved unit list and its
// defaults at the adapter's start, device counts with the bus rescans they
// cause, removal of gone units, and the teardown. Saved values are read back
// with the test's own unscrambler.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Kernel/tests/Machine.h"
#include "QvtDriver/QvtDriverNT/DriverEntry.h"
#include "QvtDriver/QvtDriverNT/TimerList.h"
#include "QvtDriver/QvtDriverNT/UnitTable.h"
#include "QvtDriver/QvtDriverNT/tests/DriverFakes.h"
#include "QvtDriver/QvtDriverNT/tests/RegistryBlob.h"

namespace Qvt::test {
namespace {

using Nt::test::Machine;

// A unit as the saved list names it.
struct SUnit {
    bool isDisk;
    uint8_t target;

    bool operator==(const SUnit&) const = default;
};

std::ostream& operator<<(std::ostream& out, const SUnit& unit)
{
    return out << (unit.isDisk ? "disk@" : "cd@") << int{unit.target};
}

// The "Configuration" payload of `units`, with the reserved word.
Bytes ConfigurationOf(const std::vector<SUnit>& units, uint32_t reserved = 0)
{
    Bytes value = {12, 0, 1, 0};
    for (uint32_t word : {reserved, static_cast<uint32_t>(units.size())})
        for (int b = 0; b < 4; ++b)
            value.push_back(static_cast<uint8_t>(word >> (8 * b)));
    for (const SUnit& unit : units)
        value.insert(value.end(), {static_cast<uint8_t>(unit.isDisk ? 0 : 1), 0, unit.target, 0});
    return value;
}

constexpr uint32_t kDisk = CQvtLogicalUnit::eUnitKind_Disk;

class UnitTableTest : public testing::Test {
protected:
    void SetUp() override { mWorld = &FakeWorld::Install(true); }

    void TearDown() override
    {
        if (mMachine.Loaded()) {
            EXPECT_EQ(CQvtTimerList::Instance()->Count(), 1u) << "a unit left its timer node listed";
            EXPECT_TRUE(mMachine.UnloadDriver());
        }
        EXPECT_TRUE(mWorld->madeUnits.empty()) << "units outlived the driver";
        FakeWorld::Uninstall();
    }

    static std::u16string Parameters()
    {
        return u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\qvtarken\\Parameters";
    }

    void SaveUnits(const std::vector<SUnit>& units, uint32_t reserved = 0)
    {
        WriteScrambledValue(Parameters(), u"Configuration", ConfigurationOf(units, reserved));
    }

    void Load()
    {
        ASSERT_EQ(mMachine.LoadDriver(&DriverEntry), Nt::STATUS_SUCCESS);
        mMachine.Advance(1);
        ASSERT_EQ(Port().Rescans(), 1u);
    }

    // Runs `work` on a thread of its own while the clock moves on tick by
    // tick, so that the waits for the bus to settle pass and the port
    // rescans when it is told to; answers what the work answers.
    CErrorState WhileTheClockRuns(const std::function<CErrorState()>& work)
    {
        std::atomic<bool> done = false;
        CErrorState result;
        std::thread side([&] {
            result = work();
            done = true;
        });
        for (uint32_t tick = 0; !done && tick < 10000; ++tick)
            mMachine.Advance(1);
        side.join();
        return result;
    }

    Nt::test::Port Port() const { return mMachine.FirstPort(); }
    static CQvtUnitTable& Table() { return *CQvtUnitTable::Instance(); }

    // The units the table lists (removal-pending ones included), in order.
    static std::vector<SUnit> Listed()
    {
        std::vector<SUnit> units;
        for (uint32_t i = 0; CQvtLogicalUnit* unit = Table().GetUnitByIndex(i, true); ++i)
            units.push_back({unit->GetUnitKind() == kDisk, unit->TargetId()});
        return units;
    }

    // What the saved list names; none when the value does not decode.
    static std::optional<std::vector<SUnit>> SavedUnits(uint32_t* reserved = nullptr)
    {
        const std::optional<Bytes> value = ReadScrambledValue(Parameters(), u"Configuration");
        if (!value || value->size() < 12)
            return std::nullopt;
        const Bytes& v = *value;
        if (reserved != nullptr)
            *reserved = v[4] | v[5] << 8 | v[6] << 16 | uint32_t{v[7]} << 24;
        std::vector<SUnit> units;
        for (size_t at = 12; at + 4 <= v.size(); at += 4) {
            EXPECT_TRUE(v[at + 1] == 0 && v[at + 3] == 0 && v[at] <= 1);
            units.push_back({v[at] == 0, v[at + 2]});
        }
        EXPECT_EQ(v[8] | v[9] << 8 | v[10] << 16 | uint32_t{v[11]} << 24, units.size());
        return units;
    }

    CFakeUnit* UnitAt(uint8_t target) const
    {
        for (CFakeUnit* unit : mWorld->madeUnits)
            if (unit->TargetId() == target)
                return unit;
        return nullptr;
    }

    Machine mMachine;
    FakeWorld* mWorld = nullptr;
};

const std::vector<SUnit> kDefaults = {{true, 0}, {false, 1}};

TEST_F(UnitTableTest, SavedValuesComeBackAndAnythingElseGivesTheDefaults)
{
    const std::vector<SUnit> three = {{false, 5}, {true, 2}, {true, 7}};
    const Bytes valid = ConfigurationOf(three, 0xA5C3F00D);
    auto with = [](Bytes bytes, size_t at, std::initializer_list<uint8_t> put) {
        std::copy(put.begin(), put.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        return bytes;
    };
    Bytes sixteenBytesWithTwo = ConfigurationOf({{true, 0}});
    sixteenBytesWithTwo[8] = 2;
    const struct {
        const char* name;
        std::optional<Bytes> payload; // none: a damaged blob
        std::vector<SUnit> units;
    } cases[] = {
        {"valid", valid, three},
        {"another kind byte is a CD unit", with(valid, 16, {7}), {{false, 5}, {false, 2}, {true, 7}}},
        {"no units", ConfigurationOf({}), {}},
        {"16 bytes with n = 2", sixteenBytesWithTwo, kDefaults},
        {"header size", with(valid, 0, {16}), kDefaults},
        {"version", with(valid, 2, {2}), kDefaults},
        {"short", Bytes(valid.begin(), valid.begin() + 11), kDefaults},
        {"n wraps the size", with(ConfigurationOf({}), 8, {0, 0, 0, 0x40}), kDefaults},
        {"33 entries", with(ConfigurationOf(std::vector<SUnit>(33, {true, 0})), 8, {33}), kDefaults},
        {"duplicate target", ConfigurationOf({{true, 3}, {false, 3}}), kDefaults},
        {"target 32", ConfigurationOf({{true, 32}}), kDefaults},
        {"path 1", with(valid, 13, {1}), kDefaults},
        {"LUN 1", with(valid, 15, {1}), kDefaults},
        {"damaged blob", std::nullopt, kDefaults},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.payload)
            WriteScrambledValue(Parameters(), u"Configuration", *c.payload);
        else
            WriteRawValue(Parameters(), u"Configuration", Bytes(valid.size() + 12, 0x5A));
        ASSERT_EQ(mMachine.LoadDriver(&DriverEntry), Nt::STATUS_SUCCESS);

        EXPECT_EQ(Listed(), c.units);
        if (c.units == kDefaults) {
            uint32_t reserved = 1;
            EXPECT_EQ(SavedUnits(&reserved), kDefaults);
            EXPECT_EQ(reserved, 0u);
        }
        // Each unit loaded from the list gets its saved image back.
        EXPECT_EQ(mWorld->restored.size(), c.units == kDefaults ? 0u : c.units.size());
        mWorld->restored.clear();
        EXPECT_TRUE(mMachine.UnloadDriver());
        EXPECT_TRUE(mWorld->madeUnits.empty());
    }
}

TEST_F(UnitTableTest, DeviceCountsMarkTheSurplusCreateWhatIsMissingAndAnnounceIt)
{
    std::vector<SUnit> fullBus;
    for (uint8_t target = 0; target < 31; ++target)
        fullBus.push_back({true, target});
    const struct {
        const char* name;
        std::vector<SUnit> present;
        uint32_t disks, cds;
        CErrorState answer;
        std::vector<SUnit> surplus; // marked removal-pending, then gone at the rescan
        std::optional<std::vector<SUnit>> saved; // none: nothing saved
    } cases[] = {
        {"(1, 1) from two disks and a CD", {{true, 0}, {true, 1}, {false, 2}}, 1, 1, {}, {{true, 1}},
         std::vector<SUnit>{{true, 0}, {false, 2}}},
        {"(2, 1) as present", {{true, 0}, {true, 1}, {false, 2}}, 2, 1, {}, {}, std::nullopt},
        {"(3, 2) creates at the lowest free targets", {{true, 1}, {false, 3}}, 3, 2, {}, {},
         std::vector<SUnit>{{true, 1}, {false, 3}, {true, 0}, {true, 2}, {false, 4}}},
        {"(0, 0)", {{true, 0}, {false, 1}}, 0, 0, {}, {{true, 0}, {false, 1}}, std::vector<SUnit>{}},
        {"no target left", fullBus, 31, 2, CErrorState(eQvtError_NoTargetId), {},
         [&] {
             std::vector<SUnit> all = fullBus;
             all.push_back({false, 31});
             return all;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mWorld = &FakeWorld::Install(true);
        SaveUnits(c.present, 0x600DF00D);
        Load();
        const Bytes before = ReadRawValue(Parameters(), u"Configuration");

        EXPECT_EQ(WhileTheClockRuns([&] { return Table().SetDeviceCounts(c.disks, c.cds); }), c.answer);

        const bool changed = c.saved.has_value();
        EXPECT_EQ(Port().Rescans(), changed ? 2u : 1u) << "one bus change for what was done";
        uint32_t reserved = 0;
        if (changed) {
            EXPECT_EQ(SavedUnits(&reserved), c.saved);
            EXPECT_EQ(reserved, 0x600DF00Du);
        } else {
            EXPECT_EQ(ReadRawValue(Parameters(), u"Configuration"), before);
        }
        for (const SUnit& gone : c.surplus) {
            CFakeUnit* unit = UnitAt(gone.target);
            ASSERT_NE(unit, nullptr);
            // Marked surplus and not yet inquired when the rescan reached it.
            ASSERT_FALSE(unit->received.empty());
            const uint32_t marked = CQvtLogicalUnit::kRemovalPending | CQvtLogicalUnit::kNeverInquired;
            EXPECT_EQ(unit->received.back().flags & marked, marked);
            EXPECT_EQ(unit->Flags() & (CQvtLogicalUnit::kGone | CQvtLogicalUnit::kRemovalPending),
                      CQvtLogicalUnit::kGone);
            EXPECT_EQ(Table().FindUnitByPath(0, gone.target, 0, true), nullptr);
        }
        // The bus settled: every unit left is inquired, and the port found
        // exactly the units the list names.
        uint32_t found = 0;
        for (const SUnit& unit : Listed()) {
            found |= 1u << unit.target;
            EXPECT_EQ(UnitAt(unit.target)->Flags() & CQvtLogicalUnit::kInquired, CQvtLogicalUnit::kInquired);
        }
        EXPECT_EQ(Port().Targets(), found);

        // The gone units go for good, forgetting their image records; the
        // others stay.
        const size_t before_delete = mWorld->madeUnits.size();
        std::vector<CFakeUnit*> staying;
        for (CFakeUnit* unit : mWorld->madeUnits)
            if ((unit->Flags() & CQvtLogicalUnit::kGone) == 0)
                staying.push_back(unit);
        EXPECT_TRUE(Table().DeleteGoneUnits().IsntError());
        EXPECT_EQ(mWorld->madeUnits, staying);
        EXPECT_EQ(before_delete - staying.size(), c.surplus.size());
        for (CFakeUnit* unit : staying)
            EXPECT_TRUE(unit->releases.empty());
        EXPECT_TRUE(mMachine.UnloadDriver());
    }
}

TEST_F(UnitTableTest, GoneUnitsAreReleasedForgettingTheirRecordsAndAFailedReleaseIsAnswered)
{
    SaveUnits({{true, 0}, {true, 1}, {false, 2}, {false, 3}});
    Load();
    ASSERT_TRUE(WhileTheClockRuns([] { return Table().SetDeviceCounts(1, 0); }).IsntError());
    CFakeUnit* refusing = UnitAt(2);
    refusing->releaseAnswer = CErrorState(eQvtError_EjectFailed);

    // The walk ends at the refusing unit: it is out of the list but alive,
    // with its medium; the one after it stays listed until the next walk.
    EXPECT_EQ(Table().DeleteGoneUnits(), CErrorState(eQvtError_EjectFailed));
    EXPECT_EQ(UnitAt(1), nullptr);
    EXPECT_EQ(Listed(), (std::vector<SUnit>{{true, 0}}));
    EXPECT_EQ(Table().CountUnits(true), 1u);
    ASSERT_EQ(refusing->releases, (std::vector<std::pair<bool, bool>>{{true, true}}));
    ASSERT_NE(UnitAt(3), nullptr);

    EXPECT_TRUE(Table().DeleteGoneUnits().IsntError());
    EXPECT_EQ(UnitAt(3), nullptr);
    EXPECT_TRUE(UnitAt(0)->releases.empty());
    delete refusing;
}

TEST_F(UnitTableTest, TheReservedWordIsKeptAndRemovalPendingUnitsAreNotSaved)
{
    SaveUnits({{true, 0}, {false, 1}, {true, 2}}, 0xDEADBEEF);
    Load();
    // Surplus units are left out of the list as soon as they are marked,
    // before the system has seen them go.
    UnitAt(2)->ChangeFlags(CQvtLogicalUnit::kRemovalPending, 0);
    EXPECT_TRUE(Table().SaveConfiguration().IsntError());
    uint32_t reserved = 0;
    EXPECT_EQ(SavedUnits(&reserved), (std::vector<SUnit>{{true, 0}, {false, 1}}));
    EXPECT_EQ(reserved, 0xDEADBEEFu);
    EXPECT_EQ(Table().CountUnits(false), 2u);
    EXPECT_EQ(Table().CountUnits(true), 3u);
    EXPECT_EQ(Table().GetUnitByIndex(1, false), UnitAt(1));
    EXPECT_EQ(Table().GetUnitByIndex(2, false), nullptr);
    EXPECT_EQ(Table().FindUnit(0x00020000, false), UnitAt(2)) << "not gone yet";
    EXPECT_EQ(Table().FindUnit(0x00010000, false), UnitAt(1));
    EXPECT_EQ(Table().FindUnit(0x01010000, true), nullptr) << "LUN 1";
}

TEST_F(UnitTableTest, ReloadingBringsTheUnitsBackAndUnloadKeepsTheirRecords)
{
    Load();
    EXPECT_EQ(Listed(), kDefaults);
    ASSERT_TRUE(WhileTheClockRuns([] { return Table().SetDeviceCounts(2, 2); }).IsntError());
    const std::vector<SUnit> four = {{true, 0}, {false, 1}, {true, 2}, {false, 3}};
    EXPECT_EQ(Listed(), four);
    // Unloading destroys the units without releasing them through the
    // system, so their saved records stay.
    EXPECT_TRUE(mMachine.UnloadDriver());
    EXPECT_TRUE(mWorld->madeUnits.empty());

    mWorld = &FakeWorld::Install(true);
    ASSERT_EQ(mMachine.LoadDriver(&DriverEntry), Nt::STATUS_SUCCESS);
    EXPECT_EQ(Listed(), four);
    EXPECT_EQ(mWorld->restored.size(), four.size());
    for (CFakeUnit* unit : mWorld->madeUnits)
        EXPECT_TRUE(unit->releases.empty());
}

TEST_F(UnitTableTest, AUnitThatCannotBeMadeEndsTheListAndTheDefaultsFollowTheOthers)
{
    SaveUnits({{true, 4}, {false, 5}, {true, 6}});
    mWorld->failUnit = 2;
    mWorld->unitConstruction = CErrorState(eQvtError_OutOfMemory);
    Load();
    EXPECT_EQ(Listed(), (std::vector<SUnit>{{true, 4}, {true, 0}, {false, 1}}));
    EXPECT_EQ(SavedUnits(), Listed());
    EXPECT_TRUE(mMachine.UnloadDriver());

    // When no unit can be made, the adapter is not found.
    mWorld = &FakeWorld::Install(true);
    mWorld->unitConstruction = CErrorState(eQvtError_OutOfMemory);
    EXPECT_NE(mMachine.LoadDriver(&DriverEntry), Nt::STATUS_SUCCESS);
    EXPECT_TRUE(mWorld->madeUnits.empty());
}

} // namespace
} // namespace Qvt::test
