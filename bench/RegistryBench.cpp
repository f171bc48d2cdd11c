// The registry's cost per read: open a key, read a REG_DWORD and close, as
// the settings readers do, through the Win32 calls and the native interface,
// against one bare prepared SQLite select of the same value.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>

#include "Platform/Registry/RegKey.h"
#include "Platform/Win32/RegistryApi.h"
#include "bench/BenchStateRoot.h"

namespace {

constexpr const char* kOptions = "Software\\Brennix\\Qvtarken\\Options";

// A state root of its own with the value in place, removed at exit.
class CBenchRoot {
public:
    CBenchRoot()
    {
        using namespace Qvt::Registry;
        CRegKey key;
        if (CRegKey::Create(ERegRoot::LocalMachine, kOptions, {}, key) != ERegStatus::Success ||
            key.SetDword("ActionWhenSysSuspend", 1) != ERegStatus::Success)
            std::abort();
    }
    std::string Hive() const { return mRoot.Path() + "/registry/machine.db"; }

private:
    Qvt::bench::CBenchStateRoot mRoot;
};

const CBenchRoot& Root()
{
    static const CBenchRoot root;
    return root;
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
    using namespace Qvt::Registry;
    for (auto _ : state) {
        CRegKey key;
        uint32_t action = 0;
        if (CRegKey::Open(ERegRoot::LocalMachine, kOptions, ERegAccess::Read, key) != ERegStatus::Success ||
            key.QueryDword("ActionWhenSysSuspend", action) != ERegStatus::Success)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(action);
    }
}
BENCHMARK(NativeOpenQueryClose);

// The floor: the value's row found by its key's number, one prepared
// statement, no transaction of its own and no names to fold.
void BareSqliteSelect(benchmark::State& state)
{
    sqlite3* db = nullptr;
    sqlite3_stmt* select = nullptr;
    sqlite3_stmt* findKey = nullptr;
    sqlite3_open_v2(Root().Hive().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_prepare_v2(db, "SELECT id FROM reg_keys WHERE folded = 'OPTIONS'", -1, &findKey, nullptr);
    if (sqlite3_step(findKey) != SQLITE_ROW)
        state.SkipWithError("no key");
    const sqlite3_int64 keyId = sqlite3_column_int64(findKey, 0);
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
BENCHMARK(BareSqliteSelect);

} // namespace
