// The Win32 registry calls: the error numbers and sizes Windows answers,
// dispositions, letter case, the order of sub-keys, and texts in code page
// 936 both ways.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Base/Win32Error.h"
#include "Platform/Registry/RegKey.h"
#include "Platform/Win32/RegistryApi.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::Win32 {
namespace {

// "镜像" (image) and "数据文件" (data file) in code page 936.
const std::string kImage = "\xbe\xb5\xcf\xf1";
// Kept as raw bytes so the A calls receive code page 936 text; the tests see the UTF-8 form only
// when they read back through Registry::CRegKey.
const std::string kDataFile = "\xca\xfd\xbe\xdd\xce\xc4\xbc\xfe";

// Owns at most one registry handle and closes it when destroyed, so each test releases what it
// opened even when an ASSERT returns early.
class CKey {
public:
    CKey() = default;
    // The close result is ignored here; closing a predefined root also returns success, so a CKey
    // may hold a root too.
    ~CKey()
    {
        if (mKey)
            RegCloseKey(mKey);
    }
    // Copying is deleted because two owners would close the same handle twice, and the second
    // close answers ERROR_INVALID_HANDLE.
    CKey(const CKey&) = delete;
    CKey& operator=(const CKey&) = delete;
    // Gives the API somewhere to write the new handle; a failed open writes null there, so the
    // destructor then has nothing to close.
    HKEY* Out() { return &mKey; }
    HKEY Get() const { return mKey; }

private:
    // Null means no handle is held and the destructor skips RegCloseKey.
    HKEY mKey = nullptr;
};

// Creates or opens a key with full access, no class and no security attributes; a null disposition
// means the caller does not learn whether the key is new.
LONG Create(HKEY root, const char* path, CKey& key, DWORD options = REG_OPTION_NON_VOLATILE,
            DWORD* disposition = nullptr)
{
    return RegCreateKeyExA(root, path, 0, nullptr, options, KEY_ALL_ACCESS, nullptr, key.Out(), disposition);
}

// The size counts the terminating NUL, e.g. "Z:\\a.qvt" is 8 characters and is stored as 9 bytes;
// type lets the same helper write REG_EXPAND_SZ.
LONG SetText(HKEY key, const char* name, const std::string& text, DWORD type = REG_SZ)
{
    return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1));
}

// Stores the 4 bytes of number in host order, which is how the tests read a DWORD back.
LONG SetDword(HKEY key, const char* name, DWORD number)
{
    return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
}

// Covers create dispositions, case-insensitive key and value names, and one value seen through
// several handles to the same key.
TEST(RegistryApi, CreateReportsDispositionAndOpenIgnoresLetterCase)
{
    CKey key;
    DWORD disposition = 0;
    // Options 0 is the non-volatile default; the key is new because each test starts on an empty
    // state root.
    ASSERT_EQ(Create(HKEY_CURRENT_USER, "Software\\Brennix\\Qvtarken\\Options", key, 0, &disposition), 0);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    CKey again;
    // The same path in other letter case reaches the existing key, so the disposition changes to
    // REG_OPENED_EXISTING_KEY.
    ASSERT_EQ(Create(HKEY_CURRENT_USER, "SOFTWARE\\BRENNIX\\qvtarken\\options", again, 0, &disposition), 0);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    // Every open gets its own handle, even for the same key.
    EXPECT_NE(key.Get(), again.Get());

    CKey opened, relative, same;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\brennix\\QVTARKEN", 0, KEY_READ, opened.Out()), 0);
    EXPECT_EQ(RegOpenKeyExA(opened.Get(), "oPtIoNs", 0, KEY_READ, relative.Out()), 0);
    // A null sub-key path opens the handle's own key again.
    EXPECT_EQ(RegOpenKeyExA(relative.Get(), nullptr, 0, KEY_READ, same.Out()), 0);
    // The value is written only after the three opens, so the read below proves that handles see
    // later writes made through another handle.
    ASSERT_EQ(SetDword(key.Get(), "Skin", 20003), 0);
    DWORD skin = 0, size = sizeof skin, type = 0;
    // "SKIN" finds the value written as "Skin"; value names ignore letter case like key names do.
    EXPECT_EQ(RegQueryValueExA(same.Get(), "SKIN", nullptr, &type, reinterpret_cast<BYTE*>(&skin), &size), 0);
    EXPECT_EQ(type, REG_DWORD);
    // On success the size in/out parameter is set to the bytes stored, 4 for a DWORD.
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(skin, 20003u);
}

// Covers the error number Windows gives for each misuse, then handle lifetime after a close and
// after a failed open.
TEST(RegistryApi, ErrorNumbers)
{
    CKey product;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, "Software\\Brennix\\Qvtarken", product), 0);
    CKey child;
    // The product key gets sub-keys, including the volatile one that is needed below.
    ASSERT_EQ(Create(product.Get(), "Options", child), 0);
    CKey pnp;
    // Volatile, so a non-volatile child created under it must fail with
    // ERROR_CHILD_MUST_BE_VOLATILE.
    ASSERT_EQ(Create(product.Get(), "PnpInterface", pnp, REG_OPTION_VOLATILE), 0);

    CKey out;
    // 256 characters, one more than the 255 a key name may hold.
    const std::string tooLong(256, 'k');
    // A one-byte buffer passed with a claimed size of 16 * 1024 * 1024 + 1 = 16,777,217 bytes; the
    // size alone must be refused. size, being non-null, also serves as a non-zero reserved
    // argument.
    BYTE byte = 0;
    DWORD size = 1;
    // Each row keeps a label for the failure message, the result of a call, and the expected error
    // constant, which is cast to LONG when compared.
    struct {
        const char* what;
        LONG result;
        uint32_t expected;
    } const cases[] = {
        {"open a missing key", RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Missing", 0, KEY_READ, out.Out()),
         ERROR_FILE_NOT_FOUND},
        {"query a missing value", RegQueryValueExA(product.Get(), "Missing", nullptr, nullptr, nullptr, nullptr),
         ERROR_FILE_NOT_FOUND},
        {"delete a missing value", RegDeleteValueA(product.Get(), "Missing"), ERROR_FILE_NOT_FOUND},
        {"delete a missing key", RegDeleteKeyA(product.Get(), "Missing"), ERROR_FILE_NOT_FOUND},
        {"delete a key with sub-keys", RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Brennix"), ERROR_ACCESS_DENIED},
        {"a stable key under a volatile one", Create(pnp.Get(), "Stable", out), ERROR_CHILD_MUST_BE_VOLATILE},
        {"a leading backslash to open", RegOpenKeyExA(HKEY_LOCAL_MACHINE, "\\Software", 0, KEY_READ, out.Out()),
         ERROR_BAD_PATHNAME},
        {"a leading backslash to create", Create(HKEY_LOCAL_MACHINE, "\\Software", out), ERROR_BAD_PATHNAME},
        {"a leading backslash to delete", RegDeleteKeyA(HKEY_LOCAL_MACHINE, "\\Software"), ERROR_BAD_PATHNAME},
        {"an empty path component", Create(HKEY_LOCAL_MACHINE, "Software\\\\X", out), ERROR_INVALID_PARAMETER},
        {"a key name over 255", Create(HKEY_LOCAL_MACHINE, tooLong.c_str(), out), ERROR_INVALID_PARAMETER},
        {"data over 16 MiB", RegSetValueExA(product.Get(), "Big", 0, REG_BINARY, &byte, 16 * 1024 * 1024 + 1),
         ERROR_INVALID_PARAMETER},
        {"data without a buffer", RegSetValueExA(product.Get(), "X", 0, REG_BINARY, nullptr, 1), ERROR_NOACCESS},
        {"a reserved word", RegQueryValueExA(product.Get(), "", &size, nullptr, nullptr, nullptr),
         ERROR_INVALID_PARAMETER},
        {"a buffer without a size", RegQueryValueExA(product.Get(), "", nullptr, nullptr, &byte, nullptr),
         ERROR_INVALID_PARAMETER},
        {"unknown options", Create(HKEY_LOCAL_MACHINE, "Software\\Y", out, 2), ERROR_INVALID_PARAMETER},
        {"an unknown handle", RegCloseKey(reinterpret_cast<HKEY>(uintptr_t{0x4242})), ERROR_INVALID_HANDLE},
        {"HKEY_USERS", RegOpenKeyExA(PredefinedKey(0x80000003), "", 0, KEY_READ, out.Out()), ERROR_INVALID_HANDLE},
        {"closing a root", RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS},
        {"a root widened without its sign",
         RegOpenKeyExA(reinterpret_cast<HKEY>(uintptr_t{0x80000002}), "Software", 0, KEY_READ, out.Out()),
         ERROR_SUCCESS},
    };
    // Every call in the table ran in order while the array was built, so "closing a root" ran
    // before the widened-root open and did not stop that root from working; this loop only
    // compares.
    for (const auto& c : cases)
        EXPECT_EQ(c.result, static_cast<LONG>(c.expected)) << c.what;

    // A closed handle is unknown from then on; handle numbers are not reused.
    HKEY closed = nullptr;
    // "Software" exists because the product key was created under it above.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &closed), 0);
    ASSERT_EQ(RegCloseKey(closed), 0);
    // The handle is unknown once closed, so a second close fails.
    EXPECT_EQ(RegCloseKey(closed), static_cast<LONG>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(RegQueryValueExA(closed, "", nullptr, nullptr, nullptr, nullptr),
              static_cast<LONG>(ERROR_INVALID_HANDLE));
    CKey later;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, later.Out()), 0);
    // A new open of the same key gets a different number, which shows the closed number is not
    // handed out again.
    EXPECT_NE(later.Get(), closed);

    // A failed open leaves no handle behind.
    HKEY none = reinterpret_cast<HKEY>(uintptr_t{1});
    // none starts non-null so the check below can see the failed open overwrite it with null.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Missing", 0, KEY_READ, &none),
              static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(none, nullptr);
}

// Shows that a handle's access rights are checked at each call, and what handles answer once their
// key is deleted.
TEST(RegistryApi, HandleRightsAndDeletedKeys)
{
    CKey writer;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, "Software\\Brennix\\Qvtarken\\ImageDatabase\\0", writer), 0);
    ASSERT_EQ(SetText(writer.Get(), "ImageName", "Z:\\a.qvt"), 0);
    CKey reader;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Brennix\\Qvtarken\\ImageDatabase\\0", 0, KEY_READ,
                            reader.Out()),
              0);
    // A KEY_READ handle refuses writes, deletes and key deletion, even though another handle to
    // the same key holds full access.
    EXPECT_EQ(SetDword(reader.Get(), "x", 1), static_cast<LONG>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(RegDeleteValueA(reader.Get(), "ImageName"), static_cast<LONG>(ERROR_ACCESS_DENIED));
    // An empty path would delete the handle's own key, as the deleting test shows; with read
    // rights it is refused.
    EXPECT_EQ(RegDeleteKeyA(reader.Get(), ""), static_cast<LONG>(ERROR_ACCESS_DENIED));
    CKey noRights;
    // Opening with access mask 0 succeeds; only the later calls are refused.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, 0, noRights.Out()), 0);
    EXPECT_EQ(RegQueryValueExA(noRights.Get(), "", nullptr, nullptr, nullptr, nullptr),
              static_cast<LONG>(ERROR_ACCESS_DENIED));
    char name[16];
    DWORD length = sizeof name;
    // Enumerating sub-keys also needs rights, so it fails on the handle with no rights.
    EXPECT_EQ(RegEnumKeyExA(noRights.Get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr),
              static_cast<LONG>(ERROR_ACCESS_DENIED));

    // A key deleted under its handles.
    CKey database;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Brennix\\Qvtarken\\ImageDatabase", 0, KEY_ALL_ACCESS,
                            database.Out()),
              0);
    // "0" has no sub-keys, so RegDeleteKeyA removes it while reader and writer still hold handles
    // to it.
    ASSERT_EQ(RegDeleteKeyA(database.Get(), "0"), 0);
    EXPECT_EQ(RegQueryValueExA(reader.Get(), "ImageName", nullptr, nullptr, nullptr, nullptr),
              static_cast<LONG>(ERROR_KEY_DELETED));
    EXPECT_EQ(SetDword(writer.Get(), "x", 1), static_cast<LONG>(ERROR_KEY_DELETED));
    CKey out;
    // A sub-key cannot be created under a deleted key either.
    EXPECT_EQ(Create(writer.Get(), "Sub", out), static_cast<LONG>(ERROR_KEY_DELETED));
    // Closed here by hand, so the held handle is cleared next; without that, CKey's destructor
    // would close it a second time.
    EXPECT_EQ(RegCloseKey(writer.Get()), 0); // closing still works
    *writer.Out() = nullptr;
}

// A buffer one byte short gets ERROR_MORE_DATA and the size needed, and is left unwritten; code
// page 936 names and values round-trip.
TEST(RegistryApi, SmallBuffersGetTheSizeNeededAndStayUntouched)
{
    CKey key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, "Software\\Brennix\\Qvtarken\\ImageDatabase\\0", key), 0);
    // "Z:\" (3 bytes) + kImage (4) + "\" (1) + kDataFile (8) + ".qvt" (4) is 20 bytes, so needed
    // is 21.
    const std::string path = "Z:\\" + kImage + "\\" + kDataFile + ".qvt";
    ASSERT_EQ(SetText(key.Get(), "ImageName", path), 0);
    const DWORD needed = static_cast<DWORD>(path.size() + 1); // code page 936 bytes and the NUL

    DWORD type = 0, size = 0;
    // With a null data pointer the query succeeds and only reports type and size.
    ASSERT_EQ(RegQueryValueExA(key.Get(), "ImageName", nullptr, &type, nullptr, &size), 0);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, needed);

    // Filled with 0xAA so the check below can prove the failing call wrote nothing.
    std::vector<BYTE> buffer(needed, 0xAA);
    // 20 bytes, one short of the 21 needed.
    size = needed - 1;
    EXPECT_EQ(RegQueryValueExA(key.Get(), "ImageName", nullptr, &type, buffer.data(), &size),
              static_cast<LONG>(ERROR_MORE_DATA));
    EXPECT_EQ(size, needed);
    EXPECT_EQ(buffer, std::vector<BYTE>(needed, 0xAA));
    // Reuses size, which the failed call set to 21, so this call fits.
    ASSERT_EQ(RegQueryValueExA(key.Get(), "ImageName", nullptr, &type, buffer.data(), &size), 0);
    EXPECT_EQ(size, needed);
    // The bytes come back in code page 936 including the NUL.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), size), path + '\0');

    // Stored as UTF-8.
    Registry::CRegKey native;
    // Read through the native key the same value shows its UTF-8 form, so the A calls convert code
    // page 936 on set and convert back on query.
    ASSERT_EQ(Registry::CRegKey::Open(Registry::ERegRoot::CurrentUser, "Software\\Brennix\\Qvtarken\\ImageDatabase\\0",
                                      Registry::ERegAccess::Read, native),
              Registry::ERegStatus::Success);
    std::string text;
    ASSERT_EQ(native.QueryString("ImageName", text), Registry::ERegStatus::Success);
    EXPECT_EQ(text, "Z:\\镜像\\数据文件.qvt");

    // Sub-key names the same way.
    CKey chinese;
    // A sub-key whose name is the 4 code page 936 bytes of kImage.
    ASSERT_EQ(Create(key.Get(), kImage.c_str(), chinese), 0);
    char name[8];
    std::memset(name, 'x', sizeof name);
    // 4 bytes leave no room for the NUL, so the call answers ERROR_MORE_DATA and sets length to 5
    // without touching name.
    DWORD length = static_cast<DWORD>(kImage.size()); // no room for the NUL
    EXPECT_EQ(RegEnumKeyExA(key.Get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr),
              static_cast<LONG>(ERROR_MORE_DATA));
    EXPECT_EQ(length, kImage.size() + 1);
    EXPECT_EQ(std::string(name, sizeof name), std::string(sizeof name, 'x'));
    // length is now 5, so this fits; on success length becomes 4, the name without its NUL.
    ASSERT_EQ(RegEnumKeyExA(key.Get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(length, kImage.size());
    EXPECT_EQ(std::string(name), kImage);
    // Index 1 is past the only sub-key.
    EXPECT_EQ(RegEnumKeyExA(key.Get(), 1, name, &length, nullptr, nullptr, nullptr, nullptr),
              static_cast<LONG>(ERROR_NO_MORE_ITEMS));
}

// Text that cannot convert between code page 936 and the stored UTF-8 is refused in both
// directions with ERROR_NO_UNICODE_TRANSLATION.
TEST(RegistryApi, TextsTheCodePageCannotHoldFailBothWays)
{
    CKey key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, "Texts", key), 0);
    // 0xFF is no character of code page 936.
    EXPECT_EQ(SetText(key.Get(), "Bad", "a\xff"), static_cast<LONG>(ERROR_NO_UNICODE_TRANSLATION));
    // A value name is converted as well and fails the same way as the data.
    EXPECT_EQ(SetText(key.Get(), "Bad\xff", "a"), static_cast<LONG>(ERROR_NO_UNICODE_TRANSLATION));
    CKey out;
    // A key name with the same byte fails too.
    EXPECT_EQ(Create(key.Get(), "k\xff", out), static_cast<LONG>(ERROR_NO_UNICODE_TRANSLATION));

    // Thai text stored by a UTF-8 writer has no code page 936 form.
    Registry::CRegKey native;
    // Opened read-write through the native API so it can write UTF-8 text that has no code page
    // 936 form.
    ASSERT_EQ(
        Registry::CRegKey::Open(Registry::ERegRoot::CurrentUser, "Texts", Registry::ERegAccess::ReadWrite, native),
        Registry::ERegStatus::Success);
    ASSERT_EQ(native.SetString("Thai", "ภาษาไทย"), Registry::ERegStatus::Success);
    // The list fails as a whole on the A side even though "ok" alone would convert.
    ASSERT_EQ(native.SetMultiString("List", std::vector<std::string>{"ok", "ไทย"}), Registry::ERegStatus::Success);
    Registry::CRegKey sub;
    ASSERT_EQ(native.CreateSubKey("ไทย", {}, sub), Registry::ERegStatus::Success);
    DWORD size = 64;
    BYTE buffer[64];
    // A query with room for the data fails on the conversion.
    EXPECT_EQ(RegQueryValueExA(key.Get(), "Thai", nullptr, nullptr, buffer, &size),
              static_cast<LONG>(ERROR_NO_UNICODE_TRANSLATION));
    // A size-only query (null data) fails as well, so the size needed is never reported for text
    // that cannot convert.
    EXPECT_EQ(RegQueryValueExA(key.Get(), "List", nullptr, nullptr, nullptr, &size),
              static_cast<LONG>(ERROR_NO_UNICODE_TRANSLATION));
    char name[64];
    DWORD length = sizeof name;
    // Index 0 is the only sub-key, the Thai name, so enumeration cannot give it a code page 936
    // name.
    EXPECT_EQ(RegEnumKeyExA(key.Get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr),
              static_cast<LONG>(ERROR_NO_UNICODE_TRANSLATION));
}

// Each value type comes back with its type and the bytes stored after the text rules;
// RegQueryInfoKeyA reports the counts and sizes.
TEST(RegistryApi, ValueTypesRoundTrip)
{
    CKey key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, "Software\\Brennix\\Qvtarken\\AutoUpdate", key), 0);

    // "LastUpdateDate": a double in an 8-byte REG_BINARY.
    const double date = 45291.75;
    ASSERT_EQ(RegSetValueExA(key.Get(), "LastUpdateDate", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&date),
                             sizeof date),
              0);
    double back = 0;
    DWORD type = 0, size = sizeof back;
    ASSERT_EQ(RegQueryValueExA(key.Get(), "LastUpdateDate", nullptr, &type, reinterpret_cast<BYTE*>(&back), &size), 0);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(back, date);

    // A list: its texts with their NULs and one more; an empty text ends it.
    const std::string list = kImage + '\0' + "two" + '\0' + '\0' + "ignored" + '\0' + '\0';
    // 19 bytes are written: kImage and NUL (5), "two" and NUL (4), the empty text (1), "ignored"
    // and NUL (8), and a final NUL (1).
    ASSERT_EQ(RegSetValueExA(key.Get(), "List", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list.data()),
                             static_cast<DWORD>(list.size())),
              0);
    char buffer[64];
    size = sizeof buffer;
    ASSERT_EQ(RegQueryValueExA(key.Get(), "List", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size), 0);
    EXPECT_EQ(type, REG_MULTI_SZ);
    // Only 10 bytes come back; everything after the first empty text, "ignored" included, is
    // dropped.
    EXPECT_EQ(std::string(buffer, size), kImage + '\0' + "two" + '\0' + '\0');

    // A text without its NUL gets one; one with more after its NUL ends there.
    ASSERT_EQ(RegSetValueExA(key.Get(), "ProxyAddr", 0, REG_SZ, reinterpret_cast<const BYTE*>("proxy"), 5), 0);
    // 7 bytes: "me", its NUL and "junk"; only "me" and the NUL are kept.
    ASSERT_EQ(RegSetValueExA(key.Get(), "UserName", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>("me\0junk"), 7), 0);
    size = sizeof buffer;
    ASSERT_EQ(RegQueryValueExA(key.Get(), "ProxyAddr", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size), 0);
    // "proxy" was stored as 5 bytes without a NUL and is read as 6 bytes with one.
    EXPECT_EQ(std::string(buffer, size), std::string("proxy", 6));
    size = sizeof buffer;
    ASSERT_EQ(RegQueryValueExA(key.Get(), "UserName", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size), 0);
    EXPECT_EQ(type, REG_EXPAND_SZ);
    EXPECT_EQ(std::string(buffer, size), std::string("me", 3));

    // Other types keep their bytes; the default value has the empty name.
    ASSERT_EQ(RegSetValueExA(key.Get(), nullptr, 0, 0x4000, reinterpret_cast<const BYTE*>("\x01\x02"), 2), 0);
    size = sizeof buffer;
    // The null name used to set and the empty name used here reach the same default value.
    ASSERT_EQ(RegQueryValueExA(key.Get(), "", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size), 0);
    // A type outside the known ones is kept as given, and so is its data.
    EXPECT_EQ(type, 0x4000u);
    EXPECT_EQ(std::string(buffer, size), "\x01\x02");

    // subKeys and maxSubKey start at 9 so the checks prove the call wrote 0.
    DWORD subKeys = 9, values = 0, maxName = 0, maxValue = 0, maxSubKey = 9;
    ASSERT_EQ(RegQueryInfoKeyA(key.Get(), nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &values, &maxName,
                               &maxValue, nullptr, nullptr),
              0);
    EXPECT_EQ(subKeys, 0u);
    EXPECT_EQ(maxSubKey, 0u);
    // LastUpdateDate, List, ProxyAddr, UserName and the default value.
    EXPECT_EQ(values, 5u);
    // 14, the longest value name, counted without a NUL.
    EXPECT_EQ(maxName, std::strlen("LastUpdateDate"));
    // 4 + 6 = 10, the list as stored after truncation and not the 19 bytes given, so the cut
    // happens when the value is set.
    EXPECT_EQ(maxValue, kImage.size() + 6); // the list
}

// Sub-keys enumerate by name, not in creation order, and RegQueryInfoKeyA counts them.
TEST(RegistryApi, SubKeysEnumerateInTheRegistrysOrder)
{
    CKey database;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, "Software\\Brennix\\Qvtarken\\ImageDatabase", database), 0);
    // Creates "0" to "11", twelve keys.
    for (int i = 0; i < 12; ++i) {
        CKey entry;
        ASSERT_EQ(Create(database.Get(), std::to_string(i).c_str(), entry), 0);
    }
    CKey upper, lower;
    // "b" is created before "A", so the order below cannot come from creation order.
    ASSERT_EQ(Create(database.Get(), "b", lower), 0);
    ASSERT_EQ(Create(database.Get(), "A", upper), 0);

    std::vector<std::string> names;
    char name[16];
    // length is reset each time because a successful call overwrites it with the name's length.
    for (DWORD index = 0;; ++index) {
        DWORD length = sizeof name;
        const LONG result = RegEnumKeyExA(database.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (result == static_cast<LONG>(ERROR_NO_MORE_ITEMS))
            break;
        ASSERT_EQ(result, 0);
        // Built from length, which excludes the NUL.
        names.emplace_back(name, length);
    }
    // Names compare as text, so "10" and "11" sort between "1" and "2".
    EXPECT_EQ(names,
              (std::vector<std::string>{"0", "1", "10", "11", "2", "3", "4", "5", "6", "7", "8", "9", "A", "b"}));

    DWORD count = 0, longest = 0;
    ASSERT_EQ(RegQueryInfoKeyA(database.Get(), nullptr, nullptr, nullptr, &count, &longest, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
              0);
    // 12 numbered keys plus "A" and "b"; the longest name is 2, from "10" and "11".
    EXPECT_EQ(count, 14u);
    EXPECT_EQ(longest, 2u);
}

// RegDeleteKeyA refuses keys with sub-keys, RegDeleteTreeA takes whole trees, and a null or empty
// path works on the handle's own key.
TEST(RegistryApi, DeletingKeysAndTrees)
{
    CKey classes;
    // A class key made under HKEY_CLASSES_ROOT, which is later looked for under
    // HKEY_LOCAL_MACHINE's SOFTWARE\Classes.
    ASSERT_EQ(Create(HKEY_CLASSES_ROOT, "CLSID\\{6758C1F6-8AEB-4B5C-8B95-E892A107978F}\\InprocServer32", classes), 0);
    ASSERT_EQ(SetText(classes.Get(), "ThreadingModel", "Apartment"), 0);
    // The class id key still holds InprocServer32, so the plain delete is refused.
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "CLSID\\{6758C1F6-8AEB-4B5C-8B95-E892A107978F}"),
              static_cast<LONG>(ERROR_ACCESS_DENIED));
    // The tree delete removes the key with all its sub-keys and values, and the path differs in
    // letter case.
    EXPECT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, "clsid\\{6758c1f6-8aeb-4b5c-8b95-e892a107978f}"), 0);
    CKey out;
    // The key is gone under SOFTWARE\Classes too, so both roots reach the same keys.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\CLSID\\{6758C1F6-8AEB-4B5C-8B95-E892A107978F}", 0,
                            KEY_READ, out.Out()),
              static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    // Only the named key goes; its parent CLSID stays.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_READ, out.Out()), 0);

    // A null path empties the handle's key and keeps it.
    CKey product;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, "Software\\Brennix\\Qvtarken\\Options", product), 0);
    ASSERT_EQ(SetDword(product.Get(), "Skin", 1), 0);
    CKey sub;
    // One call creates both levels, "A" and "A\B".
    ASSERT_EQ(Create(product.Get(), "A\\B", sub), 0);
    ASSERT_EQ(RegDeleteTreeA(product.Get(), nullptr), 0);
    // Preset to 1 so the checks prove the call wrote 0.
    DWORD subKeys = 1, values = 1;
    ASSERT_EQ(RegQueryInfoKeyA(product.Get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr,
                               nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(subKeys, 0u);
    EXPECT_EQ(values, 0u);
    // An empty path deletes the handle's own key.
    EXPECT_EQ(RegDeleteKeyA(product.Get(), ""), 0);
    // product still holds a handle to the deleted key; CKey closes it at the end.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Brennix\\Qvtarken\\Options", 0, KEY_READ, out.Out()),
              static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, ""), static_cast<LONG>(ERROR_ACCESS_DENIED)); // a hive's root
}

// With the machine hive set to read-only, write access and writes to it are refused, while reads
// and read-only opens still work.
TEST(RegistryApi, ReadOnlyMachineHive)
{
    CKey product;
    // The key and value are written before the hive is switched to read-only.
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, "Software\\Brennix\\Qvtarken\\Options", product), 0);
    ASSERT_EQ(SetDword(product.Get(), "ActionWhenSysSuspend", 2), 0);
    ::mkdir((Qvt::test::StateRootPath() + "/config").c_str(), 0755);
    // The state root's config/machine-registry file holding "read-only" switches the machine hive;
    // the mkdir result is ignored, so an existing directory is fine.
    FILE* setting = std::fopen((Qvt::test::StateRootPath() + "/config/machine-registry").c_str(), "w");
    ASSERT_NE(setting, nullptr);
    std::fputs("read-only\n", setting);
    std::fclose(setting);
    // Another spelling of the root: a fresh look, as a new program takes.
    ::setenv("QVT_ROOT", (Qvt::test::StateRootPath() + "/").c_str(), 1);

    CKey out;
    DWORD disposition = 0;
    // KEY_WRITE on a read-only hive is refused at open.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Brennix\\Qvtarken\\Options", 0, KEY_WRITE, out.Out()),
              static_cast<LONG>(ERROR_ACCESS_DENIED));
    // Create asks for KEY_ALL_ACCESS, so it is refused even though the key already exists.
    EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, "Software\\Brennix\\Qvtarken\\Options", out),
              static_cast<LONG>(ERROR_ACCESS_DENIED));
    // A write through the root handle itself is refused too.
    EXPECT_EQ(SetDword(HKEY_LOCAL_MACHINE, "x", 1), static_cast<LONG>(ERROR_ACCESS_DENIED));
    // The same create with KEY_READ succeeds, opening the existing key.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Brennix\\Qvtarken\\Options", 0, nullptr, 0, KEY_READ,
                              nullptr, out.Out(), &disposition),
              0);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    CKey most;
    // MAXIMUM_ALLOWED is granted here, and the read works while the write below is refused, so the
    // handle ends up able to read but not write.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Brennix\\Qvtarken\\Options", 0, MAXIMUM_ALLOWED, most.Out()),
              0);
    DWORD action = 0, size = sizeof action;
    EXPECT_EQ(RegQueryValueExA(most.Get(), "ActionWhenSysSuspend", nullptr, nullptr, reinterpret_cast<BYTE*>(&action),
                               &size),
              0);
    EXPECT_EQ(action, 2u);
    EXPECT_EQ(SetDword(most.Get(), "ActionWhenSysSuspend", 1), static_cast<LONG>(ERROR_ACCESS_DENIED));
}

} // namespace
} // namespace Qvt::Win32
