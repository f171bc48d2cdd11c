// The console's options: a value of another type than REG_DWORD counts as
// missing, and a missing option takes its default.
#include <gtest/gtest.h>

#include <optional>

#include "Platform/Win32/RegistryApi.h"
#include "QvtMainUI/UserOptions.h"

namespace Qvt {
namespace {

using namespace Win32;

TEST(UserOptions, OnlyADwordCounts)
{
    struct SCase {
        const char* what;
        std::optional<DWORD> type; // nothing: no value
        DWORD data;
        bool flag; // with the default true
    };
    const SCase cases[] = {
        {"missing", std::nullopt, 0, true}, {"0", REG_DWORD, 0, false},    {"1", REG_DWORD, 1, true},
        {"7", REG_DWORD, 7, true},          {"a string", REG_SZ, 0, true}, {"binary", REG_BINARY, 0, true},
    };
    EXPECT_TRUE(ReadUserOptionFlag(kOptionSingleInstance, true)) << "without the key";
    HKEY options = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kQvtOptionsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &options,
                              nullptr),
              0);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        RegDeleteValueA(options, kOptionSingleInstance);
        if (c.type == REG_SZ)
            RegSetValueExA(options, kOptionSingleInstance, 0, REG_SZ, reinterpret_cast<const BYTE*>("0"), 2);
        else if (c.type)
            RegSetValueExA(options, kOptionSingleInstance, 0, *c.type, reinterpret_cast<const BYTE*>(&c.data), 4);
        EXPECT_EQ(ReadUserOptionFlag(kOptionSingleInstance, true), c.flag);
        EXPECT_EQ(ReadUserOption(kOptionSingleInstance).has_value(), c.type == REG_DWORD);
    }
    RegCloseKey(options);
}

} // namespace
} // namespace Qvt
