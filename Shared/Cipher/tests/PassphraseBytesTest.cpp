/*
 * Checks PassphraseFromUtf8: UTF-8 text comes out as code page 936 bytes with a NUL after them, in
 * a CSecureArray. Text the code page cannot hold, cut UTF-8 and an embedded NUL give errors. A
 * failure leaves the array without data, and every block it freed zeroed.
 */
#include "Shared/Cipher/PassphraseBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TestSupport/MemoryHook.h"

namespace Qvt {
namespace {

TEST(PassphraseBytes, Utf8BecomesNulTerminatedCodePage936)
{
    struct Case {
        std::string utf8;
        std::string cp936;
    };
    const Case cases[] = {
        {"", ""},
        {"secret 123", "secret 123"},
        {"密码", "\xC3\xDC\xC2\xEB"},
        {"pass密码€", "pass\xC3\xDC\xC2\xEB\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        CSecureArray<char, 0> passphrase;
        ASSERT_TRUE(PassphraseFromUtf8(c.utf8, passphrase).IsntError());
        // Room for the converted bytes plus the terminating NUL.
        ASSERT_GE(passphrase.Size(), c.cp936.size() + 1);
        EXPECT_EQ(std::string(passphrase.Data()), c.cp936);
    }
}

TEST(PassphraseBytes, RefusesWhatCodePage936CannotHoldAndLeavesNoCopy)
{
    struct Case {
        std::string utf8;
        CErrorState error;
    };
    const Case cases[] = {
        {"key \xF0\x9F\x94\x91 emoji", {eQvtError_StringOperation, 1113}},
        {"\xE2\x82", {eQvtError_StringOperation, 1113}}, // cut UTF-8
        {std::string("before\0after", 12), {eQvtError_InvalidArgument}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        CSecureArray<char, 0> passphrase;
        // An earlier passphrase gives the failing call a copy to release, which must be freed and
        // zeroed.
        ASSERT_TRUE(PassphraseFromUtf8("an earlier passphrase", passphrase).IsntError());
        test::ScopedMemoryHook hook;
        EXPECT_EQ(PassphraseFromUtf8(c.utf8, passphrase), c.error);
        EXPECT_EQ(passphrase.Data(), nullptr);
        EXPECT_FALSE(hook.Freed().empty());
        EXPECT_TRUE(hook.AllFreedZero());
    }
}

} // namespace
} // namespace Qvt
