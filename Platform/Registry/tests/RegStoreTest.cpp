// The hive files themselves, checked with outside readers (the sqlite3
// command and Python's sqlite3): what is stored and how, the files' modes, the
// logs left for readers, values written by other tools, and files that are not
// hives, which are refused and never written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "Base/Win32Error.h"
#include "Platform/Registry/RegKey.h"
#include "Platform/Registry/tests/RegTestSupport.h"
#include "Platform/Win32/RegistryApi.h"

namespace Qvt::Registry {
namespace {

using test::MachineHivePath;
using test::Quoted;
using Qvt::test::RunCommand;
using test::Sqlite3;

// Runs the script with python3 -c, with the hive path as sys.argv[1]. Trailing newlines are
// stripped so one printed line compares equal to a plain string; the exit code is ignored.
std::string Python(const std::string& script, const std::string& hive)
{
    Qvt::test::CommandResult run = RunCommand("python3 -c " + Quoted(script) + " " + Quoted(hive));
    while (!run.output.empty() && run.output.back() == '\n')
        run.output.pop_back();
    return run.output;
}

// Runs qvtreg on the state root `root`.
int Qvtreg(const std::string& root, const std::string& arguments)
{
    // QVT_ROOT is set for this one command only, so the tool works on root while the test
    // process's own environment stays unchanged.
    return RunCommand("QVT_ROOT=" + Quoted(root) + " " + QVTREG + " " + arguments).exitCode;
}

// lstat reports a symbolic link's own mode. The 07777 mask keeps the permission bits with setuid,
// setgid and sticky and drops the file type, so a directory expected as 01777 compares equal. A
// missing path gives 0, which matches no expected mode.
mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(RegStore, OutsideReadersSeeWhatWasWritten)
{
    CRegKey product;
    ASSERT_EQ(CRegKey::Create(ERegRoot::LocalMachine, "Software\\Brennix\\Qvtarken", {}, product), ERegStatus::Success);
    ASSERT_EQ(product.SetString("QVTROOT", "Z:\\安装\\qvtarken"), ERegStatus::Success);
    ASSERT_EQ(product.SetDword("Interval", 7), ERegStatus::Success);
    ASSERT_EQ(product.SetMultiString("List", std::vector<std::string>{"一", "two"}), ERegStatus::Success);
    ASSERT_EQ(product.SetBinary("Blob", std::vector<uint8_t>{1, 2, 0xFE}), ERegStatus::Success);
    CRegKey pnp;
    ASSERT_EQ(product.CreateSubKey("PnpInterface", {.isVolatile = true}, pnp), ERegStatus::Success);

    const std::string hive = MachineHivePath();
    EXPECT_EQ(Sqlite3(hive, "PRAGMA application_id; PRAGMA user_version; PRAGMA journal_mode;"),
              "1366717522\n1\nwal");
    // The string is stored as SQLite text, so outside readers get it without decoding.
    EXPECT_EQ(Sqlite3(hive, "SELECT typeof(data) || '|' || data FROM reg_values WHERE name = 'QVTROOT'"),
              "text|Z:\\安装\\qvtarken");
    // Type 4 is REG_DWORD: the number 7 is stored as four little-endian bytes, 07 00 00 00.
    EXPECT_EQ(Sqlite3(hive, "SELECT type || '|' || hex(data) FROM reg_values WHERE name = 'Interval'"), "4|07000000");
    // Type 7 is REG_MULTI_SZ: "一" is E4B880 in UTF-8, each string is followed by 00 and one more
    // 00 ends the list. The Python reader below drops the last two zero bytes and splits on the
    // rest.
    EXPECT_EQ(Sqlite3(hive, "SELECT type || '|' || hex(data) FROM reg_values WHERE name = 'List'"),
              "7|E4B8800074776F0000");
    EXPECT_EQ(Sqlite3(hive, "SELECT typeof(data) || '|' || hex(data) FROM reg_values WHERE name = 'Blob'"),
              "blob|0102FE");
    // folded holds the upper-cased name that lookups use, name keeps the case given, and the
    // volatile option shows as 1.
    EXPECT_EQ(Sqlite3(hive, "SELECT name || '|' || folded || '|' || volatile FROM reg_keys"
                            " WHERE parent = (SELECT id FROM reg_keys WHERE folded = 'QVTARKEN')"),
              "PnpInterface|PNPINTERFACE|1");
    EXPECT_EQ(Sqlite3(hive, "PRAGMA integrity_check"), "ok");

    // Python walks the keys from the root and decodes the list.
    EXPECT_EQ(Python(R"py(
import sqlite3, sys
db = sqlite3.connect('file:' + sys.argv[1] + '?mode=ro', uri=True)
key = 1
for name in ['SOFTWARE', 'BRENNIX', 'QVTARKEN']:
    key = db.execute('SELECT id FROM reg_keys WHERE parent = ? AND folded = ?', (key, name)).fetchone()[0]
data = db.execute("SELECT data FROM reg_values WHERE key = ? AND folded = 'LIST'", (key,)).fetchone()[0]
print('|'.join(t.decode('utf-8') for t in data[:-2].split(b'\0')))
)py",
                     hive),
              "一|two");
}

TEST(RegStore, ValuesOfOtherWritersAreCheckedBeforeUse)
{
    CRegKey key;
    ASSERT_EQ(CRegKey::Create(ERegRoot::LocalMachine, "Outside", {}, key), ERegStatus::Success);
    // Rows go straight into reg_values, with folded equal to the upper-case name. SHORT is a
    // two-byte REG_DWORD, OPEN a list with one closing zero byte instead of two, BROKEN text that
    // is not valid UTF-8, and NUMBER the bytes 2A 00 00 00, which read as 42.
    EXPECT_EQ(Python(R"py(
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
key = db.execute("SELECT id FROM reg_keys WHERE folded = 'OUTSIDE'").fetchone()[0]
rows = [('TEXT', 1, '外部 text'), ('SHORT', 4, b'\x01\x02'), ('OPEN', 7, b'a\x00'),
        ('BROKEN', 1, b'\xc3('), ('NUMBER', 4, b'\x2a\x00\x00\x00')]
db.executemany('INSERT INTO reg_values(key, folded, name, type, data) VALUES(?, ?, ?, ?, ?)',
               [(key, n, n, t, d) for n, t, d in rows])
db.commit()
print('written')
)py",
                     MachineHivePath()),
              "written");

    std::string text;
    uint32_t number = 0;
    std::vector<std::string> texts;
    // The lower-case names find the rows only through the folded column.
    EXPECT_EQ(key.QueryString("text", text), ERegStatus::Success);
    EXPECT_EQ(text, "外部 text");
    EXPECT_EQ(key.QueryDword("number", number), ERegStatus::Success);
    EXPECT_EQ(number, 42u);
    // A REG_DWORD shorter than four bytes is refused instead of being read.
    EXPECT_EQ(key.QueryDword("SHORT", number), ERegStatus::WrongType);
    EXPECT_EQ(key.QueryMultiString("OPEN", texts), ERegStatus::WrongType);
    EXPECT_EQ(key.QueryString("BROKEN", text), ERegStatus::WrongType);

    // The Win32 calls hand a short REG_DWORD over as stored; a text that
    // does not decode has no code page 936 form.
    using namespace Win32;
    HKEY handle = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Outside", 0, KEY_READ, &handle), 0);
    BYTE bytes[8];
    DWORD type = 0, size = sizeof bytes;
    EXPECT_EQ(RegQueryValueExA(handle, "SHORT", nullptr, &type, bytes, &size), 0);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(size, 2u);
    // The call before set size to 2. Without this reset, the next call would be offered only a
    // two-byte buffer.
    size = sizeof bytes;
    EXPECT_EQ(RegQueryValueExA(handle, "OPEN", nullptr, &type, bytes, &size),
              static_cast<LONG>(ERROR_NO_UNICODE_TRANSLATION));
    EXPECT_EQ(RegQueryValueExA(handle, "BROKEN", nullptr, &type, bytes, &size),
              static_cast<LONG>(ERROR_NO_UNICODE_TRANSLATION));
    RegCloseKey(handle);
}

TEST(RegStore, AParentLoopWrittenByAnotherToolEndsTheWalks)
{
    CRegKey key;
    // Makes A and its volatile child B.
    ASSERT_EQ(CRegKey::Create(ERegRoot::LocalMachine, "A\\B", {.isVolatile = true}, key), ERegStatus::Success);
    // A's parent becomes its own child B.
    ASSERT_EQ(RunCommand("sqlite3 " + Quoted(MachineHivePath()) +
                       " \"UPDATE reg_keys SET parent = (SELECT id FROM reg_keys WHERE folded = 'B')"
                       " WHERE folded = 'A'\"")
                  .exitCode,
              0);
    // After the update A and B are each other's parent and no longer reachable from the root. The
    // clear must still return, and the count below shows both rows of the loop were removed.
    EXPECT_EQ(ClearVolatileKeys(), ERegStatus::Success);
    EXPECT_EQ(Sqlite3(MachineHivePath(), "SELECT count(*) FROM reg_keys"), "1"); // the root alone
}

// A hive made before sub-key listings read from an index of their own lists
// the same without it, and its next writer adds the index.
TEST(RegStore, AHiveWithoutTheListingIndexGetsItFromItsNextWriter)
{
    const std::string root = Qvt::test::StateRootPath();
    const std::string hive = root + "/registry/machine.db";
    const std::string listingIndex = "SELECT count(*) FROM sqlite_master WHERE name = 'reg_keys_listing'";
    // b is made before A, so a listing in creation order would differ from name order.
    ASSERT_EQ(Qvtreg(root, "set 'HKLM\\Images\\b' X REG_DWORD 1"), 0);
    ASSERT_EQ(Qvtreg(root, "set 'HKLM\\Images\\A' X REG_DWORD 1"), 0);
    ASSERT_EQ(Sqlite3(hive, listingIndex), "1");
    // The index is dropped from outside, so the hive looks like one made without it.
    ASSERT_EQ(RunCommand("sqlite3 " + Quoted(hive) + " 'DROP INDEX reg_keys_listing'").exitCode, 0);

    // Without the index, the listing is still in name order, not creation order.
    EXPECT_EQ(RunCommand("QVT_ROOT=" + Quoted(root) + " " + QVTREG + " list 'HKLM\\Images'").output, "A\nb\n");
    // The next write puts the index back.
    ASSERT_EQ(Qvtreg(root, "set 'HKLM\\Images\\c' X REG_DWORD 1"), 0);
    EXPECT_EQ(Sqlite3(hive, listingIndex), "1");
    EXPECT_EQ(Sqlite3(hive, "PRAGMA integrity_check"), "ok");
}

TEST(RegStore, FilesHaveTheirModesAndKeepTheirLogsForReaders)
{
    // Written by processes that are gone when the files are looked at.
    const std::string root = Qvt::test::StateRootPath();
    // Each qvtreg run is its own process and has exited before the checks.
    ASSERT_EQ(Qvtreg(root, "set 'HKLM\\Software\\Brennix\\Qvtarken' QVTROOT REG_SZ 'Z:\\opt'"), 0);
    ASSERT_EQ(Qvtreg(root, "set 'HKCU\\Software\\Brennix\\Qvtarken\\Options' Skin REG_DWORD 20001"), 0);

    const std::string registry = root + "/registry";
    // HKCU hives live in a directory named by the effective user id.
    const std::string user = registry + "/users/" + std::to_string(::geteuid());
    struct {
        std::string path;
        mode_t mode;
    } const files[] = {
        {registry, 0755},
        {registry + "/machine.db", 0644},
        {registry + "/machine.db-wal", 0644},
        {registry + "/machine.db-shm", 0644},
        {registry + "/users", 01777},
        {user, 0700},
        {user + "/user.db", 0600},
        {user + "/user.db-wal", 0600},
        {user + "/user.db-shm", 0600},
    };
    for (const auto& file : files)
        EXPECT_EQ(ModeOf(file.path), file.mode) << file.path;
    // Nothing else: a new hive is built in a private file and renamed.
    EXPECT_EQ(RunCommand("ls -A " + Quoted(registry)).output, "machine.db\nmachine.db-shm\nmachine.db-wal\nusers\n");
    // A separate read-only reader still sees the committed value after the writer has exited.
    EXPECT_EQ(Sqlite3(registry + "/machine.db", "SELECT data FROM reg_values WHERE name = 'QVTROOT'"), "Z:\\opt");
}

TEST(RegStore, FilesThatAreNotHivesAreRefusedAndNeverWritten)
{
    const std::string top = Qvt::test::StateRootPath();
    struct {
        const char* name;
        std::string make; // a shell command run in the case's root, which makes registry/machine.db
    } const cases[] = {
        {"not SQLite", "printf 'this is not a database%.0s' $(seq 200) > registry/machine.db"},
        {"an empty file", ": > registry/machine.db"},
        {"another application's database",
         "sqlite3 registry/machine.db 'CREATE TABLE t(x); PRAGMA user_version = 1;'"},
        {"another format version",
         std::string(QVTREG) + " set 'HKLM\\X' v REG_DWORD 1 && sqlite3 registry/machine.db 'PRAGMA user_version = 2'"},
        {"a damaged page",
         std::string(QVTREG) + " set 'HKLM\\X' v REG_DWORD 1"
                               " && sqlite3 registry/machine.db 'PRAGMA journal_mode = DELETE' >/dev/null"
                               " && printf '\\377\\377\\377\\377\\377\\377\\377\\377' |"
                               " dd of=registry/machine.db bs=1 seek=4096 conv=notrunc status=none"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own root (case0, case1, …), so no case sees another's hive.
        const std::string root = top + "/case" + std::to_string(index++);
        ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((root + "/registry").c_str(), 0755), 0);
        // The command runs inside the case root with QVT_ROOT exported, so the qvtreg steps in it
        // write there.
        ASSERT_EQ(RunCommand("cd " + Quoted(root) + " && export QVT_ROOT=" + Quoted(root) + " && " + c.make).exitCode,
                  0);
        const std::string hive = root + "/registry/machine.db";
        const std::string before = test::FileBytes(hive);
        ::setenv("QVT_ROOT", root.c_str(), 1);

        CRegKey key;
        // Every entry point on HKLM refuses with BadStore, and the Win32 layer with ERROR_BADDB.
        EXPECT_EQ(CRegKey::Open(ERegRoot::LocalMachine, "X", ERegAccess::Read, key), ERegStatus::BadStore);
        EXPECT_EQ(CRegKey::Create(ERegRoot::LocalMachine, "Y", {}, key), ERegStatus::BadStore);
        EXPECT_EQ(ClearVolatileKeys(), ERegStatus::BadStore);
        Win32::HKEY handle = nullptr;
        EXPECT_EQ(Win32::RegCreateKeyExA(Win32::HKEY_LOCAL_MACHINE, "Y", 0, nullptr, 0, Win32::KEY_ALL_ACCESS, nullptr,
                                         &handle, nullptr),
                  static_cast<Win32::LONG>(Win32::ERROR_BADDB));
        // The user's hive is apart and works.
        EXPECT_EQ(CRegKey::Create(ERegRoot::CurrentUser, "Y", {}, key), ERegStatus::Success);
        // The file is byte for byte as the command left it: no refused call wrote to it.
        EXPECT_EQ(test::FileBytes(hive), before);
    }
    ::setenv("QVT_ROOT", top.c_str(), 1);
}

} // namespace
} // namespace Qvt::Registry
