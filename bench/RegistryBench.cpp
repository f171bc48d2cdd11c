// The registry's cost per read and per listed sub-key.
//
// A read opens a key, reads a REG_DWORD and closes, as the settings readers
// do, through the Win32 calls and the native interface: in a small hive and
// among the 100 000 sub-keys of one key. Nothing is written meanwhile, so
// the reads are answered from what the process read before, after a look at
// the hive's commit stamp. Beside it, one bare prepared SQLite select of the
// same value on the same file inside one read transaction held for the whole
// run: the lookup alone, which would never see another process's write; and
// the same select in its own read transaction, which is what a read costs
// that must go to the file (the first after a commit).
//
// Reads among many keys: each read opens another of the first 10 000
// sub-keys of the big key (1000 in the brief run) and reads its value, going
// round them all, against the floor of the same read of one hot key, taking
// turns (the counter "ratio"; the goal is 0.5 or more). Both are answered
// from what the process read before, as long as it holds them all.
//
// Listing takes the sub-keys of a key with 100 and with 100 000 children,
// all at once (ListSubKeys) and one index at a time (SubKeyAt, which
// RegEnumKeyExA calls); both are measured per sub-key.
//
// QVT_BENCH_SMALL=1 gives the big key 1000 children.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/Registry/RegKey.h"
#include "Platform/Win32/RegistryApi.h"
#include "bench/AgainstFloor.h"
#include "bench/BenchStateRoot.h"
#include "bench/SmallRun.h"

namespace {

using Qvt::Registry::CRegKey;
using Qvt::Registry::ERegAccess;
using Qvt::Registry::ERegRoot;
using Qvt::Registry::ERegStatus;

constexpr const char* kProduct = "Software\\Brennix\\Qvtarken";
constexpr const char* kOptions = "Software\\Brennix\\Qvtarken\\Options";
constexpr int64_t kSmallKey = 100;

int64_t BigKeyChildren()
{
    return Qvt::bench::SmallRun() ? 1000 : 100000;
}

std::string ParentPath(int64_t children)
{
    return std::string(kProduct) + "\\Children" + std::to_string(children);
}

std::string ChildName(int64_t index)
{
    char name[32];
    std::snprintf(name, sizeof name, "Device_%06lld", static_cast<long long>(index));
    return name;
}

// A state root of its own with the values in place, removed at exit: the
// options key, and two keys with 100 and with BigKeyChildren() sub-keys, each
// sub-key with a value. The sub-keys are inserted in one
// transaction straight into the hive's tables, which a registry write of
// one key at a time would take minutes over.
class CBenchRoot {
public:
    CBenchRoot()
    {
        CRegKey key;
        if (CRegKey::Create(ERegRoot::LocalMachine, kOptions, {}, key) != ERegStatus::Success ||
            key.SetDword("ActionWhenSysSuspend", 1) != ERegStatus::Success)
            std::abort();
        for (const int64_t children : {kSmallKey, BigKeyChildren()}) {
            CRegKey parent;
            if (CRegKey::Create(ERegRoot::LocalMachine, ParentPath(children), {}, parent) != ERegStatus::Success)
                std::abort();
            InsertChildren(ParentPath(children), children);
            CRegKey middle;
            if (parent.OpenSubKey(ChildName(children / 2), ERegAccess::ReadWrite, middle) != ERegStatus::Success ||
                middle.SetDword("ImageInfo", 7) != ERegStatus::Success)
                std::abort();
        }
    }
    std::string Hive() const { return mRoot.Path() + "/registry/machine.db"; }

private:
    void InsertChildren(const std::string& parentPath, int64_t children) const
    {
        const std::string parentName = parentPath.substr(parentPath.rfind('\\') + 1);
        std::string folded;
        for (const char c : parentName)
            folded += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        sqlite3* db = nullptr;
        const std::string sql =
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " +
            std::to_string(children) +
            ") INSERT INTO reg_keys(parent, name, folded)"
            " SELECT (SELECT id FROM reg_keys WHERE folded = '" + folded + "'),"
            " printf('Device_%06d', i), printf('DEVICE_%06d', i) FROM n";
        const std::string values =
            "INSERT INTO reg_values(key, folded, name, type, data)"
            " SELECT id, 'IMAGEINFO', 'ImageInfo', 4, x'07000000' FROM reg_keys"
            " WHERE parent = (SELECT id FROM reg_keys WHERE folded = '" + folded + "')";
        if (sqlite3_open(Hive().c_str(), &db) != SQLITE_OK ||
            sqlite3_exec(db, ("BEGIN IMMEDIATE;" + sql + ";" + values + ";COMMIT").c_str(), nullptr, nullptr,
                         nullptr) != SQLITE_OK)
            std::abort();
        sqlite3_close(db);
    }

    Qvt::bench::CBenchStateRoot mRoot;
};

const CBenchRoot& Root()
{
    static const CBenchRoot root;
    return root;
}

// The key a read opens: the options key, or the middle child of the big key.
std::string ReadPath(int64_t among)
{
    return among == 0 ? std::string(kOptions) : ParentPath(among) + "\\" + ChildName(among / 2);
}

const char* ReadValue(int64_t among)
{
    return among == 0 ? "ActionWhenSysSuspend" : "ImageInfo";
}

void Win32OpenQueryClose(benchmark::State& state)
{
    Root();
    using namespace Qvt::Win32;
    for (auto _ : state) {
        HKEY key = nullptr;
        DWORD action = 0, size = sizeof action;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kOptions, 0, KEY_READ, &key) != 0 ||
            RegQueryValueExA(key, "ActionWhenSysSuspend", nullptr, nullptr, reinterpret_cast<BYTE*>(&action), &size) !=
                0)
            state.SkipWithError("read failed");
        RegCloseKey(key);
        benchmark::DoNotOptimize(action);
    }
}
BENCHMARK(Win32OpenQueryClose);

void NativeOpenQueryClose(benchmark::State& state)
{
    Root();
    const std::string path = ReadPath(state.range(0));
    const char* name = ReadValue(state.range(0));
    for (auto _ : state) {
        CRegKey key;
        uint32_t number = 0;
        if (CRegKey::Open(ERegRoot::LocalMachine, path, ERegAccess::Read, key) != ERegStatus::Success ||
            key.QueryDword(name, number) != ERegStatus::Success)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(number);
    }
}
BENCHMARK(NativeOpenQueryClose)->ArgName("among")->Arg(0)->Arg(BigKeyChildren());

bool ReadImageInfo(const std::string& path)
{
    CRegKey key;
    uint32_t number = 0;
    return CRegKey::Open(ERegRoot::LocalMachine, path, ERegAccess::Read, key) == ERegStatus::Success &&
           key.QueryDword("ImageInfo", number) == ERegStatus::Success && number == 7;
}

void NativeReadAmongManyKeys(benchmark::State& state)
{
    Root();
    const int64_t keys = std::min<int64_t>(10000, BigKeyChildren());
    constexpr int64_t kReadsPerTurn = 256;
    // Both sides name their key the same way, in place: the program's own
    // list of key names is not what is measured.
    std::string path = ParentPath(BigKeyChildren()) + "\\" + ChildName(0);
    const size_t nameAt = path.size() - ChildName(0).size();
    const auto read = [&](int64_t child) {
        std::snprintf(path.data() + nameAt, path.size() - nameAt + 1, "Device_%06lld", static_cast<long long>(child));
        return ReadImageInfo(path);
    };
    // Round all the keys before measuring, so that the figures show the
    // keys in use, not the first reads of them.
    for (int64_t i = 0; i < keys; ++i)
        read(i);
    int64_t next = 0;
    Qvt::bench::AgainstFloor(
        state, 0,
        [&](uint64_t) {
            bool ok = true;
            for (int64_t i = 0; i < kReadsPerTurn; ++i) {
                // A step prime to the count visits every key once a round.
                next = (next + 7919) % keys;
                ok = read(next) && ok;
            }
            return ok;
        },
        [&](uint64_t) {
            bool ok = true;
            for (int64_t i = 0; i < kReadsPerTurn; ++i)
                ok = read(BigKeyChildren() / 2) && ok;
            return ok;
        });
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kReadsPerTurn);
}
BENCHMARK(NativeReadAmongManyKeys)->UseManualTime();

// The same read, each after a commit by another connection (untimed), so
// that none can be answered from what was read before.
void NativeOpenQueryCloseAfterCommit(benchmark::State& state)
{
    sqlite3* writer = nullptr;
    sqlite3_stmt* touch = nullptr;
    sqlite3_open(Root().Hive().c_str(), &writer);
    sqlite3_exec(writer, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
    // The value's key is looked up once, so that each commit finds its row
    // by the primary key instead of scanning every value of the hive.
    sqlite3_int64 owner = -1;
    sqlite3_stmt* find = nullptr;
    sqlite3_prepare_v2(writer, "SELECT key FROM reg_values WHERE folded = 'ACTIONWHENSYSSUSPEND'", -1, &find, nullptr);
    if (sqlite3_step(find) == SQLITE_ROW)
        owner = sqlite3_column_int64(find, 0);
    sqlite3_finalize(find);
    sqlite3_prepare_v2(writer, "UPDATE reg_values SET data = data WHERE key = ?1 AND folded = 'ACTIONWHENSYSSUSPEND'",
                       -1, &touch, nullptr);
    sqlite3_bind_int64(touch, 1, owner);
    for (auto _ : state) {
        state.PauseTiming();
        if (sqlite3_step(touch) != SQLITE_DONE || sqlite3_changes(writer) != 1)
            state.SkipWithError("no commit");
        sqlite3_reset(touch);
        state.ResumeTiming();
        CRegKey key;
        uint32_t number = 0;
        if (CRegKey::Open(ERegRoot::LocalMachine, kOptions, ERegAccess::Read, key) != ERegStatus::Success ||
            key.QueryDword("ActionWhenSysSuspend", number) != ERegStatus::Success)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(number);
    }
    sqlite3_finalize(touch);
    sqlite3_close(writer);
}
BENCHMARK(NativeOpenQueryCloseAfterCommit);

// The floor: the value's row found by its key's number, one prepared
// statement, no names to fold. Held: one read transaction for the whole run.
void BareSqliteSelect(benchmark::State& state, bool held)
{
    sqlite3* db = nullptr;
    sqlite3_stmt* select = nullptr;
    sqlite3_stmt* findKey = nullptr;
    sqlite3_open_v2(Root().Hive().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_prepare_v2(db, "SELECT id FROM reg_keys WHERE folded = 'OPTIONS'", -1, &findKey, nullptr);
    if (sqlite3_step(findKey) != SQLITE_ROW)
        state.SkipWithError("no key");
    const sqlite3_int64 keyId = sqlite3_column_int64(findKey, 0);
    // A statement left on its row keeps its read transaction open.
    if (!held)
        sqlite3_reset(findKey);
    sqlite3_prepare_v3(db, "SELECT type, data FROM reg_values WHERE key = ?1 AND folded = ?2", -1,
                       SQLITE_PREPARE_PERSISTENT, &select, nullptr);
    for (auto _ : state) {
        sqlite3_bind_int64(select, 1, keyId);
        sqlite3_bind_text(select, 2, "ACTIONWHENSYSSUSPEND", -1, SQLITE_STATIC);
        if (sqlite3_step(select) != SQLITE_ROW)
            state.SkipWithError("no value");
        benchmark::DoNotOptimize(sqlite3_column_blob(select, 1));
        sqlite3_reset(select);
    }
    sqlite3_finalize(findKey);
    sqlite3_finalize(select);
    sqlite3_close(db);
}
BENCHMARK_CAPTURE(BareSqliteSelect, OwnTransaction, false);
BENCHMARK_CAPTURE(BareSqliteSelect, HeldSnapshot, true);

CRegKey OpenParent(benchmark::State& state)
{
    Root();
    CRegKey key;
    if (CRegKey::Open(ERegRoot::LocalMachine, ParentPath(state.range(0)), ERegAccess::Read, key) !=
        ERegStatus::Success)
        state.SkipWithError("no key");
    return key;
}

void ListSubKeys(benchmark::State& state)
{
    const CRegKey key = OpenParent(state);
    std::vector<std::string> names;
    for (auto _ : state) {
        if (key.ListSubKeys(names) != ERegStatus::Success || names.size() != static_cast<size_t>(state.range(0)))
            state.SkipWithError("listing failed");
        benchmark::DoNotOptimize(names.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(ListSubKeys)->ArgName("children")->Arg(kSmallKey)->Arg(BigKeyChildren());

void SubKeyAtEveryIndex(benchmark::State& state)
{
    const CRegKey key = OpenParent(state);
    const auto children = static_cast<uint32_t>(state.range(0));
    std::string name;
    for (auto _ : state) {
        for (uint32_t index = 0; index < children; ++index) {
            if (key.SubKeyAt(index, name) != ERegStatus::Success)
                state.SkipWithError("enumeration failed");
        }
        if (key.SubKeyAt(children, name) != ERegStatus::NoMoreItems)
            state.SkipWithError("enumeration did not end");
        benchmark::DoNotOptimize(name.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(SubKeyAtEveryIndex)->ArgName("children")->Arg(kSmallKey)->Arg(BigKeyChildren());

} // namespace
