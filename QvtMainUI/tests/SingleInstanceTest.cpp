// The single-instance option as a starting console reads it: only a DWORD 0
// lets consoles run side by side; a missing option, or a value of another
// type, takes the console's mutex.
#include <gtest/gtest.h>

#include <optional>

#include "Platform/Win32/RegistryApi.h"
#include "QvtCoreDLL/Settings/UserOptions.h"
#include "QvtMainUI/SingleInstance.h"
#include "QvtMainUI/tests/ConsoleTestCore.h"

namespace Qvt {
namespace {

using namespace Win32;

TEST(SingleInstance, OnlyADwordZeroTurnsTheRuleOff)
{
    struct SCase {
        const char* what;
        std::optional<DWORD> type; // nothing: no value
        DWORD data;
        bool takesMutex;
    };
    const SCase cases[] = {
        {"no value", std::nullopt, 0, true}, {"0", REG_DWORD, 0, false},    {"1", REG_DWORD, 1, true},
        {"7", REG_DWORD, 7, true},           {"a string", REG_SZ, 0, true}, {"binary", REG_BINARY, 0, true},
    };
    test::CTestConsoleCore core;
    HANDLE mutex = nullptr;
    ASSERT_TRUE(CheckSingleInstance(core, mutex)) << "without the options key";
    EXPECT_NE(mutex, nullptr);
    ReleaseSingleInstance(core, mutex);

    HKEY options = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kQvtOptionsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &options,
                              nullptr),
              0);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        RegDeleteValueA(options, "TrueIfSingleInstance");
        if (c.type == REG_SZ)
            RegSetValueExA(options, "TrueIfSingleInstance", 0, REG_SZ, reinterpret_cast<const BYTE*>("0"), 2);
        else if (c.type)
            RegSetValueExA(options, "TrueIfSingleInstance", 0, *c.type, reinterpret_cast<const BYTE*>(&c.data), 4);
        ASSERT_TRUE(CheckSingleInstance(core, mutex));
        EXPECT_EQ(mutex != nullptr, c.takesMutex);
        ReleaseSingleInstance(core, mutex);
    }
    RegCloseKey(options);
}

} // namespace
} // namespace Qvt
