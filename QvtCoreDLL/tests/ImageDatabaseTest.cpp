// The image database through its exports: what a load makes of the
// registry's sub-keys, what a save leaves there, the list's case-blind
// entries, the caller's buffer, and two processes sharing it under its
// mutex.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Registry/RegKey.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/SyncApi.h"
#include "Platform/Win32/VersionApi.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/tests/CoreTestSupport.h"
#include "TestSupport/TestSupport.h"

namespace {

using namespace Qvt;
using namespace Qvt::Core;
using Registry::CRegKey;
using Registry::ERegAccess;
using Registry::ERegRoot;
using Registry::ERegStatus;

// Registry path under HKEY_CURRENT_USER where each database entry is a sub-key holding an
// "ImageName" value; the tests read and write it directly to see what the exports leave there or
// take from it.
constexpr char kDatabaseKey[] = "Software\\Brennix\\Qvtarken\\ImageDatabase";

// A sub-key as another program (or an older version) may have left it.
struct SSubKey {
    // The sub-key's name; the load orders names made of digits numerically and puts other names
    // after them.
    std::string name;
    uint32_t type; // REG_NONE: no "ImageName"
    // Written only for string types; REG_NONE writes nothing and REG_DWORD writes the number 7
    // instead of this text.
    std::string text;
};

// REG_DWORD gives the load a value of the wrong type, REG_NONE a sub-key without the value, and
// any other type the text under that type. ASSERT_EQ returns from this helper only, so a failed
// create stops the remaining writes but not the calling test.
void WriteSubKeys(const std::vector<SSubKey>& subKeys)
{
    for (const SSubKey& subKey : subKeys) {
        CRegKey key;
        ASSERT_EQ(CRegKey::Create(ERegRoot::CurrentUser, std::string(kDatabaseKey) + "\\" + subKey.name, {}, key),
                  ERegStatus::Success);
        if (subKey.type == Registry::REG_DWORD) {
            ASSERT_EQ(key.SetDword("ImageName", 7), ERegStatus::Success);
        } else if (subKey.type != Registry::REG_NONE) {
            ASSERT_EQ(key.SetString("ImageName", subKey.text, subKey.type), ERegStatus::Success);
        }
    }
}

// The sub-keys and their "ImageName" in the registry's order.
std::vector<std::pair<std::string, std::string>> StoredEntries()
{
    // A missing database key yields an empty list rather than a failure, which is what a test
    // expects when nothing was saved.
    std::vector<std::pair<std::string, std::string>> entries;
    CRegKey key;
    if (CRegKey::Open(ERegRoot::CurrentUser, kDatabaseKey, ERegAccess::Read, key) != ERegStatus::Success)
        return entries;
    std::vector<std::string> names;
    EXPECT_EQ(key.ListSubKeys(names), ERegStatus::Success);
    for (const std::string& name : names) {
        CRegKey entry;
        std::string text;
        EXPECT_EQ(key.OpenSubKey(name, ERegAccess::Read, entry), ERegStatus::Success);
        EXPECT_EQ(entry.QueryString("ImageName", text), ERegStatus::Success);
        entries.emplace_back(name, text);
    }
    return entries;
}

// The index makes every path distinct, so none is refused as a case-blind duplicate; Paths("disk",
// 2) gives "Z:\images\disk0.QVT" and "Z:\images\disk1.QVT".
std::vector<std::string> Paths(const std::string& stem, int count)
{
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i)
        paths.push_back("Z:\\images\\" + stem + std::to_string(i) + ".QVT");
    return paths;
}

class ImageDatabase : public testing::Test {
protected:
    // Opening does not load; each test calls QvtLoadImageDatabase itself before it relies on the
    // list.
    void SetUp() override { ASSERT_EQ(QvtOpenImageDatabase(&mDatabase, &mMutex), CErrorState()); }
    void TearDown() override { QvtCloseImageDatabase(mDatabase, mMutex); }

    std::vector<std::string> Items() const
    {
        uint32_t count = 0;
        EXPECT_EQ(QvtGetImageDatabaseCount(mDatabase, &count), CErrorState());
        std::vector<std::string> items;
        // 24 MiB holds every path these tests add, the 17 MiB one included, so reading an item
        // never fails for lack of room; the one buffer is reused for every index.
        std::vector<char> buffer(24 * 1024 * 1024);
        for (uint32_t i = 0; i < count; ++i) {
            EXPECT_EQ(QvtGetImageDatabaseItem(mDatabase, i, buffer.data(), static_cast<uint32_t>(buffer.size())),
                      CErrorState());
            // Takes the text up to the terminating zero that the export writes after it.
            items.emplace_back(buffer.data());
        }
        return items;
    }

    void Add(const std::vector<std::string>& paths)
    {
        for (const std::string& path : paths)
            ASSERT_EQ(QvtAddImageDatabaseItem(mDatabase, path.c_str()), CErrorState()) << path;
    }

    // Saves, then loads into a second database.
    std::vector<std::string> SavedAndLoaded()
    {
        EXPECT_EQ(QvtSaveImageDatabase(mDatabase), CErrorState());
        return Reloaded();
    }

    // Swaps a freshly opened second database into mDatabase so that Load and Items() act on it,
    // then swaps back before closing it. The fixture's own unsaved list stays untouched, so the
    // result is what the registry holds. Closing before the swap back would close the fixture's
    // database and leave the second one open.
    std::vector<std::string> Reloaded()
    {
        CQvtImageDatabase* other = nullptr;
        HANDLE mutex = nullptr;
        EXPECT_EQ(QvtOpenImageDatabase(&other, &mutex), CErrorState());
        std::swap(other, mDatabase);
        EXPECT_EQ(QvtLoadImageDatabase(mDatabase), CErrorState());
        std::vector<std::string> items = Items();
        std::swap(other, mDatabase);
        QvtCloseImageDatabase(other, mutex);
        return items;
    }

    CQvtImageDatabase* mDatabase = nullptr;
    HANDLE mMutex = nullptr;
};

struct SLoadCase {
    const char* what;
    std::vector<SSubKey> registry;
    std::vector<std::string> loaded;
};

TEST_F(ImageDatabase, LoadTakesTheNamedImagesInNumericOrder)
{
    using Registry::REG_DWORD;
    using Registry::REG_EXPAND_SZ;
    using Registry::REG_NONE;
    using Registry::REG_SZ;
    // In "numbers past 9", sub-keys 10, 2, 0 and 1 load as A, B, C, K, which is numeric order
    // rather than text order, where "10" sorts before "2". "01" and "1" both count as 1 and keep
    // the registry's listing order. Values that are missing, empty or a REG_DWORD are skipped,
    // while REG_EXPAND_SZ is taken.
    const std::vector<SLoadCase> cases = {
        {"no key", {}, {}},
        {"no name, an empty one, another type",
         {{"0", REG_SZ, "A"}, {"1", REG_NONE, ""}, {"2", REG_SZ, ""}, {"3", REG_DWORD, ""}, {"4", REG_EXPAND_SZ, "E"}},
         {"A", "E"}},
        {"numbers past 9", {{"10", REG_SZ, "K"}, {"2", REG_SZ, "C"}, {"0", REG_SZ, "A"}, {"1", REG_SZ, "B"}},
         {"A", "B", "C", "K"}},
        {"other names after the numbers", {{"b", REG_SZ, "Y"}, {"1", REG_SZ, "B"}, {"a", REG_SZ, "X"}, {"0", REG_SZ, "A"}},
         {"A", "B", "X", "Y"}},
        {"equal numbers as listed", {{"1", REG_SZ, "B"}, {"01", REG_SZ, "b"}, {"0", REG_SZ, "A"}}, {"A", "b", "B"}},
        {"duplicates stay", {{"0", REG_SZ, "A"}, {"1", REG_SZ, "a"}}, {"A", "a"}},
    };
    for (const SLoadCase& c : cases) {
        SCOPED_TRACE(c.what);
        CRegKey key;
        // Removing the whole "Software" tree before each case clears the previous case's sub-keys,
        // so the "no key" case really loads without the database key.
        if (CRegKey::Open(ERegRoot::CurrentUser, "", ERegAccess::ReadWrite, key) == ERegStatus::Success)
            (void)key.DeleteTree("Software");
        WriteSubKeys(c.registry);
        ASSERT_EQ(QvtLoadImageDatabase(mDatabase), CErrorState());
        EXPECT_EQ(Items(), c.loaded);
        // The key is there after a load, made when it was missing.
        EXPECT_EQ(CRegKey::Open(ERegRoot::CurrentUser, kDatabaseKey, ERegAccess::Read, key), ERegStatus::Success);
    }
}

TEST_F(ImageDatabase, ListsKeepTheirOrderThroughSaveAndLoad)
{
    // 3 stays within single digits, 12 reaches names past 9, and 1200 is a long list. Each round
    // first loads and then removes what the previous round saved, so the list starts empty.
    for (int count : {3, 12, 1200}) {
        ASSERT_EQ(QvtLoadImageDatabase(mDatabase), CErrorState());
        for (const std::string& item : Items())
            ASSERT_EQ(QvtRemoveImageDatabaseItem(mDatabase, item.c_str()), CErrorState());
        Add(Paths("disk", count));
        EXPECT_EQ(SavedAndLoaded(), Paths("disk", count)) << count;
    }
}

TEST_F(ImageDatabase, SaveLeavesExactlyTheListsSubKeys)
{
    ASSERT_EQ(QvtLoadImageDatabase(mDatabase), CErrorState());
    Add(Paths("disk", 5));
    ASSERT_EQ(QvtSaveImageDatabase(mDatabase), CErrorState());
    ASSERT_EQ(QvtRemoveImageDatabaseItem(mDatabase, Paths("disk", 5)[1].c_str()), CErrorState());
    ASSERT_EQ(QvtRemoveImageDatabaseItem(mDatabase, Paths("disk", 5)[3].c_str()), CErrorState());
    // The three-entry save must delete sub-keys 3 and 4 from the five-entry save and renumber the
    // rest from 0: disk0, disk2 and disk4 under "0", "1" and "2".
    ASSERT_EQ(QvtSaveImageDatabase(mDatabase), CErrorState());
    const std::vector<std::string> paths = Paths("disk", 5);
    EXPECT_EQ(StoredEntries(), (std::vector<std::pair<std::string, std::string>>{
                                   {"0", paths[0]}, {"1", paths[2]}, {"2", paths[4]}}));
}

TEST_F(ImageDatabase, AnEntryThatCannotBeWrittenFailsTheSaveAndNoOtherEntry)
{
    ASSERT_EQ(QvtLoadImageDatabase(mDatabase), CErrorState());
    // A path is stored whole or not at all; the registry holds no value
    // over 16 MiB.
    const std::string huge = "Z:\\" + std::string(17 * 1024 * 1024, 'x') + ".QVT";
    Add({"Z:\\a.QVT", huge, "Z:\\c.QVT"});
    // The save reports the failure but still writes the other entries, numbered without a gap:
    // "Z:\c.QVT" lands under "1", not "2".
    EXPECT_EQ(QvtSaveImageDatabase(mDatabase), CErrorState(eQvtError_RegistryOperation));
    EXPECT_EQ(StoredEntries(),
              (std::vector<std::pair<std::string, std::string>>{{"0", "Z:\\a.QVT"}, {"1", "Z:\\c.QVT"}}));
    EXPECT_EQ(Items(), (std::vector<std::string>{"Z:\\a.QVT", huge, "Z:\\c.QVT"})); // the list keeps it
}

TEST_F(ImageDatabase, EntriesCompareWithoutLetterCase)
{
    ASSERT_EQ(QvtLoadImageDatabase(mDatabase), CErrorState());
    Add({"Z:\\Images\\Disk.QVT", "Z:\\Ärger\\Ölfass.QVT"});
    // The adds differ from entries already listed only in letter case, including the non-ASCII Ä
    // and Ö, so they count as duplicates and are refused.
    EXPECT_EQ(QvtAddImageDatabaseItem(mDatabase, "z:\\IMAGES\\disk.qvt"), CErrorState(eQvtError_InvalidArgument));
    EXPECT_EQ(QvtAddImageDatabaseItem(mDatabase, "z:\\ärger\\ölfass.qvt"), CErrorState(eQvtError_InvalidArgument));
    EXPECT_TRUE(QvtImageDatabaseContains(mDatabase, "Z:\\ÄRGER\\ÖLFASS.QVT"));
    EXPECT_FALSE(QvtImageDatabaseContains(mDatabase, "Z:\\Images\\Disk2.QVT"));
    // Removing by a differently cased spelling succeeds; the second remove fails because the entry
    // is gone.
    EXPECT_EQ(QvtRemoveImageDatabaseItem(mDatabase, "z:\\images\\DISK.qvt"), CErrorState());
    EXPECT_EQ(QvtRemoveImageDatabaseItem(mDatabase, "Z:\\Images\\Disk.QVT"), CErrorState(eQvtError_InvalidArgument));
    EXPECT_EQ(Items(), std::vector<std::string>{"Z:\\Ärger\\Ölfass.QVT"});
    // Text that is not UTF-8 has no place in the list.
    EXPECT_EQ(QvtAddImageDatabaseItem(mDatabase, "Z:\\\xC3.QVT"), CErrorState(eQvtError_StringOperation, 1113));
}

TEST_F(ImageDatabase, AnItemIsCopiedWholeOrNotAtAll)
{
    ASSERT_EQ(QvtLoadImageDatabase(mDatabase), CErrorState());
    Add({"Z:\\abc.QVT"}); // 10 bytes
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    // Ten bytes hold the text but not its terminating zero, so the call fails and writes nothing:
    // all 16 bytes stay '#'.
    EXPECT_EQ(QvtGetImageDatabaseItem(mDatabase, 0, buffer, 10), CErrorState(eQvtError_BufferTooSmall));
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(16, '#'));
    EXPECT_EQ(QvtGetImageDatabaseItem(mDatabase, 1, buffer, sizeof buffer), CErrorState(eQvtError_InvalidArgument));
    // Eleven bytes fit text and zero exactly; byte 12 still reads '#', so no byte past the
    // terminator is written.
    EXPECT_EQ(QvtGetImageDatabaseItem(mDatabase, 0, buffer, 11), CErrorState());
    EXPECT_EQ(std::string(buffer, 12), std::string("Z:\\abc.QVT\0#", 12));
}

TEST_F(ImageDatabase, ChangesReachTheRegistryOnlyThroughASave)
{
    ASSERT_EQ(QvtLoadImageDatabase(mDatabase), CErrorState());
    Add({"Z:\\a.QVT"});
    // The added entry is not yet in the registry, so a second database loads an empty list.
    EXPECT_EQ(Reloaded(), std::vector<std::string>{});
    ASSERT_EQ(QvtLoadImageDatabase(mDatabase), CErrorState()); // loading again drops the change
    EXPECT_EQ(Items(), std::vector<std::string>{});
}

TEST_F(ImageDatabase, OpenMakesTheDatabasesNamedMutex)
{
    // Windows XP by default: the name carries "Global\".
    const HANDLE same = Win32::CreateMutexA(nullptr, Win32::FALSE, "Global\\__FE21A7640C37A25F1717D9FF7083270D2F830097__");
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(Win32::GetLastError(), Win32::ERROR_ALREADY_EXISTS);
    Win32::CloseHandle(same);

    // Windows 98: the name as it stands.
    {
        std::filesystem::create_directories(test::StateRootPath() + "/config");
        std::ofstream(test::StateRootPath() + "/config/windows-version") << "9x 4.10.1998 \n";
    }
    // The version file makes the version API report the older system on reread, so the next open
    // must create the mutex under the name without the prefix.
    Win32::RereadWindowsVersionForTesting();
    CQvtImageDatabase* database = nullptr;
    HANDLE mutex = nullptr;
    ASSERT_EQ(QvtOpenImageDatabase(&database, &mutex), CErrorState());
    const HANDLE plain = Win32::CreateMutexA(nullptr, Win32::FALSE, "__FE21A7640C37A25F1717D9FF7083270D2F830097__");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(Win32::GetLastError(), Win32::ERROR_ALREADY_EXISTS);
    Win32::CloseHandle(plain);
    QvtCloseImageDatabase(database, mutex);
}

TEST_F(ImageDatabase, TwoProcessesAddingUnderTheMutexLoseNoEntry)
{
    constexpr int kRounds = 40;
    const std::string rounds = std::to_string(kRounds);
    // Each adds one entry a round: wait, load, add, save, release.
    std::vector<std::string> first;
    std::vector<std::string> second;
    // Runs concurrently with probe A below, so rounds of both processes interleave on the same
    // registry key; each prints only "done" when all of its rounds succeed.
    std::thread other([&] {
        second = test::Lines(test::RunProgram({QVT_CORE_PROBE, QVT_CORE_LIBRARY, "database", "B", rounds}).output);
    });
    first = test::Lines(test::RunProgram({QVT_CORE_PROBE, QVT_CORE_LIBRARY, "database", "A", rounds}).output);
    other.join();
    EXPECT_EQ(first, std::vector<std::string>{"done"});
    EXPECT_EQ(second, std::vector<std::string>{"done"});

    ASSERT_EQ(QvtLoadImageDatabase(mDatabase), CErrorState());
    std::vector<std::string> fromA;
    std::vector<std::string> fromB;
    // Entries are split by their first letter; each side must come back complete and in its own
    // order. A save that overwrote the other process's latest save would lose entries here.
    for (const std::string& item : Items())
        (item.starts_with("A") ? fromA : fromB).push_back(item);
    std::vector<std::string> expectedA;
    std::vector<std::string> expectedB;
    for (int i = 0; i < kRounds; ++i) {
        expectedA.push_back("A" + std::to_string(i));
        expectedB.push_back("B" + std::to_string(i));
    }
    EXPECT_EQ(fromA, expectedA);
    EXPECT_EQ(fromB, expectedB);
}

} // namespace
