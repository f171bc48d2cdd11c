// The proxy password's protected registry form: round trips, values written
// by hand, the user's key file, and the ciphertext checked against Python's
// cryptography package (AES-256 in 128-bit CFB).
#include "Shared/Common/ProxyPassword.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "Base/Win32Error.h"
#include "Shared/Cipher/CipherFactory.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

using namespace Win32;

// Each test gets a cipher factory instance made before it and destroyed after it, so that
// protecting and unprotecting have a cipher to work with.
class ProxyPassword : public ::testing::Test {
protected:
    ProxyPassword() { EXPECT_TRUE(CCipherFactory::CreateInstance().IsntError()); }
    ~ProxyPassword() override { CCipherFactory::DestroyInstance(); }

    static std::string KeyPath()
    {
        // One key file per effective user: state root, "keys", the user id, then the key's name.
        return test::StateRootPath() + "/keys/" + std::to_string(::geteuid()) + "/" + kProxyPasswordKeyName;
    }
};

TEST_F(ProxyPassword, RoundTripsAndNeverHoldsTheClearText)
{
    // The lengths 0, 1, 15, 16 and 17 sit around the 16-byte block, with non-ASCII bytes and a
    // long text besides.
    const std::string passwords[] = {
        "", "p", "fifteen-bytes!!", "sixteen-bytes!!!", "seventeen-bytes!!", "\xC3\xDC\xC2\xEB" /* 密码 */,
        std::string(1000, 'x') + "tail",
    };
    for (const std::string& password : passwords) {
        std::string stored;
        ASSERT_TRUE(ProtectProxyPassword(password, stored).IsntError());
        EXPECT_EQ(stored.rfind(kProxyPasswordPrefix, 0), 0u);
        // An 8-character prefix, then hex of a 16-byte IV followed by a ciphertext as long as the
        // password: "p" gives 8 + 2 * 17 = 42.
        EXPECT_EQ(stored.size(), 8 + 2 * (16 + password.size()));
        // Passwords of two bytes or fewer are skipped, since the empty text is found everywhere
        // and a very short text could appear in the stored form by chance.
        if (password.size() > 2) {
            EXPECT_EQ(stored.find(password), std::string::npos);
        }
        CSecretText back;
        ASSERT_TRUE(UnprotectProxyPassword(stored, back).IsntError());
        EXPECT_EQ(back.View(), password);
        // A fresh IV each time.
        std::string again;
        ASSERT_TRUE(ProtectProxyPassword(password, again).IsntError());
        EXPECT_NE(again, stored);
    }
}

TEST_F(ProxyPassword, ValuesWithoutThePrefixAreThePasswordItself)
{
    // Only the exact, upper-case "QVTOBF1:" marks a protected value; a missing colon, lower case
    // or another digit leaves the text as the password.
    for (const char* plain : {"", "hunter2", "QVTOBF1", "qvtobf1:00", "QVTOBF2:00"}) {
        CSecretText password;
        ASSERT_TRUE(UnprotectProxyPassword(plain, password).IsntError());
        EXPECT_EQ(password.View(), plain);
    }
    // An empty body, an odd count of hex digits, 15 bytes (shorter than the IV) and non-hex digits
    // each fail, and each clears the text that was there before.
    for (const char* bad : {"QVTOBF1:", "QVTOBF1:0", "QVTOBF1:00112233445566778899AABBCCDDEE", "QVTOBF1:zz"}) {
        CSecretText password("left");
        EXPECT_EQ(UnprotectProxyPassword(bad, password), CErrorState(eQvtError_RegistryValue, 0)) << bad;
        EXPECT_TRUE(password.Empty());
    }
}

TEST_F(ProxyPassword, TheKeyIsTheUsersOwnFile)
{
    std::string stored;
    ASSERT_TRUE(ProtectProxyPassword("secret", stored).IsntError());
    // Protecting makes the key file: 32 bytes for AES-256, mode 0600, owned by the effective user,
    // inside a folder of mode 0700.
    struct stat st {};
    ASSERT_EQ(::stat(KeyPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    EXPECT_EQ(st.st_uid, ::geteuid());
    ASSERT_EQ(::stat((test::StateRootPath() + "/keys/" + std::to_string(::geteuid())).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // A key folder or file others may read is refused, and so is a key of
    // another size.
    const std::string folder = test::StateRootPath() + "/keys/" + std::to_string(::geteuid());
    // The folder is set back to 0700 before the file is opened up, so the next failure comes from
    // the file's own mode.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    CSecretText refused;
    EXPECT_EQ(UnprotectProxyPassword(stored, refused), CErrorState(eQvtError_FileOpen, ERROR_ACCESS_DENIED));
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(KeyPath().c_str(), 0644), 0);
    CSecretText password;
    EXPECT_EQ(UnprotectProxyPassword(stored, password), CErrorState(eQvtError_FileOpen, ERROR_ACCESS_DENIED));
    ASSERT_EQ(::chmod(KeyPath().c_str(), 0600), 0);
    // One byte short of 32 is refused as invalid data rather than used.
    ASSERT_EQ(::truncate(KeyPath().c_str(), 31), 0);
    EXPECT_EQ(UnprotectProxyPassword(stored, password), CErrorState(eQvtError_FileOpen, ERROR_INVALID_DATA));
}

TEST_F(ProxyPassword, TheCiphertextIsAesCfbUnderTheKeyFile)
{
    // Longer than one block, so that CFB is checked across block boundaries.
    const std::string password = "\xC3\xDC\xC2\xEB and more than one block";
    std::string stored;
    ASSERT_TRUE(ProtectProxyPassword(password, stored).IsntError());
    // Drops the 8-character prefix; the Python script then takes the first 16 bytes as the IV and
    // the rest as ciphertext.
    const std::string hex = stored.substr(8);
    const std::string command =
        "python3 -c 'import sys, warnings\n"
        "warnings.simplefilter(\"ignore\")\n"
        "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes\n"
        "key = open(sys.argv[1], \"rb\").read()\n"
        "data = bytes.fromhex(sys.argv[2])\n"
        "d = Cipher(algorithms.AES(key), modes.CFB(data[:16])).decryptor()\n"
        "sys.stdout.write((d.update(data[16:]) + d.finalize()).hex())' " +
        KeyPath() + " " + hex;
    // pclose as the deleter closes the pipe and waits for the process even when an assertion
    // returns early.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    // fread answers 0 at the end of the output, which ends the loop.
    while (size_t got = std::fread(buffer, 1, sizeof buffer, pipe.get()))
        output.append(buffer, got);
    std::string expected;
    // Lower-case hex of each byte, the form that bytes.hex() writes in the script.
    for (const unsigned char c : password) {
        static constexpr char kHex[] = "0123456789abcdef";
        expected += kHex[c >> 4];
        expected += kHex[c & 15];
    }
    EXPECT_EQ(output, expected);
}

TEST_F(ProxyPassword, TheRegistryValueStaysARegSzText)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Brennix\\Qvtarken\\AutoUpdate", 0, nullptr, 0,
                              KEY_READ | KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The password goes into the "UserPasswd" value, read back here as raw text.
    ASSERT_TRUE(WriteProxyPassword(key, "pa55").IsntError());
    DWORD type = 0;
    char text[256] = {};
    DWORD size = sizeof text;
    ASSERT_EQ(RegQueryValueExA(key, "UserPasswd", nullptr, &type, reinterpret_cast<BYTE*>(text), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(std::string(text).rfind("QVTOBF1:", 0), 0u);
    CSecretText password;
    ASSERT_TRUE(ReadProxyPassword(key, password).IsntError());
    EXPECT_EQ(password.View(), "pa55");

    // Written by hand in the clear, and of another type.
    ASSERT_EQ(RegSetValueExA(key, "UserPasswd", 0, REG_SZ, reinterpret_cast<const BYTE*>("old"), 4), ERROR_SUCCESS);
    ASSERT_TRUE(ReadProxyPassword(key, password).IsntError());
    EXPECT_EQ(password.View(), "old");
    const DWORD number = 7;
    // A value of another type reads as an empty password without error, and so does a deleted
    // value.
    ASSERT_EQ(RegSetValueExA(key, "UserPasswd", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4),
              ERROR_SUCCESS);
    ASSERT_TRUE(ReadProxyPassword(key, password).IsntError());
    EXPECT_TRUE(password.Empty());
    ASSERT_EQ(RegDeleteValueA(key, "UserPasswd"), ERROR_SUCCESS);
    ASSERT_TRUE(ReadProxyPassword(key, password).IsntError());
    EXPECT_TRUE(password.Empty());
    RegCloseKey(key);
}

} // namespace
} // namespace Qvt
