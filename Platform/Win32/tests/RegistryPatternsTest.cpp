// The system's own uses of the registry, each on a fresh state root through
// the calls its code makes: settings read without creating their key, the
// shell extension's class keys, finding the driver's SCSI port, the driver's
// volatile key and its kernel path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Base/Win32Error.h"
#include "Platform/Registry/RegKey.h"
#include "Platform/Win32/RegistryApi.h"

namespace Qvt::Win32 {
namespace {

// The class id used to build the context-menu handler paths below.
constexpr const char* kClsid = "{6758C1F6-8AEB-4B5C-8B95-E892A107978F}";

// Opens for read and closes at once; any non-zero result, not only ERROR_FILE_NOT_FOUND, counts as
// the key being absent.
bool KeyExists(HKEY root, const std::string& path)
{
    HKEY key = nullptr;
    const LONG result = RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key);
    if (result == 0)
        RegCloseKey(key);
    return result == 0;
}

// A text value; none when the key or the value is missing or not a text.
std::optional<std::string> ReadText(HKEY root, const std::string& path, const char* name)
{
    // The key is opened for read only, so reading never creates it.
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != 0)
        return std::nullopt;
    // A value of more than 260 bytes makes the query fail, so ReadText gives none for it.
    char buffer[260];
    DWORD type = 0, size = sizeof buffer;
    const LONG result = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    // Only REG_SZ counts; REG_EXPAND_SZ or a DWORD gives none.
    if (result != 0 || type != REG_SZ)
        return std::nullopt;
    // std::string(buffer) stops at the first NUL.
    return std::string(buffer);
}

// Creates or opens the key, sets a REG_SZ value including its NUL, and closes it; returns the
// first failing result, and closes nothing when the create failed.
LONG CreateWithText(HKEY root, const std::string& path, const char* name, const std::string& text)
{
    HKEY key = nullptr;
    LONG result = RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (result == 0) {
        result = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                static_cast<DWORD>(text.size() + 1));
        RegCloseKey(key);
    }
    return result;
}

// Every settings read runs against an empty state root, must fail with ERROR_FILE_NOT_FOUND, and
// must leave no keys behind.
TEST(RegistryPatterns, SettingsAreReadWithoutCreatingTheirKeys)
{
    struct {
        HKEY root;
        const char* path;
        const char* value;
    } const reads[] = {
        {HKEY_CURRENT_USER, "Software\\Brennix\\Qvtarken\\Options", "Skin"},
        {HKEY_CURRENT_USER, "Software\\Brennix\\Qvtarken\\Options", "TrueIfSingleInstance"},
        {HKEY_LOCAL_MACHINE, "Software\\Brennix\\Qvtarken\\Options", "ActionWhenSysSuspend"},
        {HKEY_LOCAL_MACHINE, "Software\\Brennix\\Qvtarken", "QVTROOT"},
        {HKEY_CURRENT_USER, "Software\\Brennix\\Qvtarken\\AutoUpdate", "AutoUpdateInterval"},
    };
    for (const auto& read : reads) {
        SCOPED_TRACE(read.path);
        // Starts non-null so the check below can see the failed open reset it to null.
        HKEY key = reinterpret_cast<HKEY>(uintptr_t{4});
        EXPECT_EQ(RegOpenKeyExA(read.root, read.path, 0, KEY_READ, &key), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(key, nullptr);
    }
    // Not even the shared parent "Software" was made, under either root.
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software"));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "Software"));

    // Once the value is there, the same read finds it.
    HKEY options = nullptr;
    // A KEY_WRITE handle is enough to create and set; it is closed and the key is reopened with
    // KEY_READ the way the settings read does.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Brennix\\Qvtarken\\Options", 0, nullptr, 0, KEY_WRITE,
                              nullptr, &options, nullptr),
              0);
    const DWORD action = 2;
    // 4 is the size of a DWORD.
    ASSERT_EQ(RegSetValueExA(options, "ActionWhenSysSuspend", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&action), 4),
              0);
    RegCloseKey(options);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Brennix\\Qvtarken\\Options", 0, KEY_READ, &options), 0);
    DWORD read = 0, size = sizeof read, type = 0;
    EXPECT_EQ(RegQueryValueExA(options, "ActionWhenSysSuspend", nullptr, &type, reinterpret_cast<BYTE*>(&read), &size),
              0);
    EXPECT_EQ(read, 2u);
    RegCloseKey(options);
}

// The shell extension's registration of an image file type and of its
// handler keys, and its removal.
void RegisterImageFileType(const std::string& extension, bool enroll)
{
    // The extension after a fixed prefix, e.g. ".QVT" gives the prog id used for ".QVT".
    const std::string progId = "Qvtarken" + extension;
    const std::string handler = "\\shellex\\ContextMenuHandlers\\" + std::string(kClsid);
    if (enroll) {
        // value_or("") treats a missing extension key and an empty default text alike; only then
        // does the extension get claimed with its prog id, description and icon.
        if (ReadText(HKEY_CLASSES_ROOT, extension, "").value_or("").empty()) {
            ASSERT_EQ(CreateWithText(HKEY_CLASSES_ROOT, extension, "", progId), 0);
            ASSERT_EQ(CreateWithText(HKEY_CLASSES_ROOT, progId, "", "Ormavel\xbe\xb5\xcf\xf1\xce\xc4\xbc\xfe"), 0);
            ASSERT_EQ(CreateWithText(HKEY_CLASSES_ROOT, progId + "\\DefaultIcon", "", "\\QvtShellExt.dll,1"), 0);
        }
        // Read again so owner is this prog id or the other program's, and the handler goes under
        // whichever owns the extension.
        const std::string owner = ReadText(HKEY_CLASSES_ROOT, extension, "").value_or("");
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, (owner + handler).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  0);
        RegCloseKey(key);
    } else {
        // A missing value (nullopt) never equals progId, so only an extension this code claimed is
        // released.
        if (ReadText(HKEY_CLASSES_ROOT, extension, "") == progId) {
            // Blanked rather than deleted, so the extension key stays with an empty default text.
            ASSERT_EQ(CreateWithText(HKEY_CLASSES_ROOT, extension, "", ""), 0);
            ASSERT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, progId.c_str()), 0);
        }
        // After the blanking above, an extension that was claimed here has an empty owner, and its
        // handler already went with the prog id's tree.
        const std::string owner = ReadText(HKEY_CLASSES_ROOT, extension, "").value_or("");
        if (!owner.empty()) {
            // Removes the handler key and its sub-keys only; ContextMenuHandlers above it stays.
            ASSERT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, (owner + handler).c_str()), 0);
        }
    }
}

// Adds or removes the same handler key for the three shell types; ASSERT failures return from this
// function only.
void RegisterContextMenuKeys(bool enroll)
{
    for (const char* type : {"*", "Folder", "Drive"}) {
        const std::string path = std::string(type) + "\\shellex\\ContextMenuHandlers\\" + kClsid;
        HKEY key = nullptr;
        if (enroll) {
            ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                      nullptr),
                      0);
            RegCloseKey(key);
        } else {
            // RegDeleteKeyA removes only the leaf handler key and fails if it is missing, so
            // removal must follow one registration.
            ASSERT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, path.c_str()), 0);
        }
    }
}

// Walks HKEY_LOCAL_MACHINE's SOFTWARE\Classes depth-first with a stack of path prefixes and open
// keys, and returns every key path below it sorted; a missing Classes key gives an empty list.
std::vector<std::string> ClassesTree()
{
    std::vector<std::string> keys;
    Registry::CRegKey classes;
    if (Registry::CRegKey::Open(Registry::ERegRoot::LocalMachine, "SOFTWARE\\Classes", Registry::ERegAccess::Read,
                                classes) != Registry::ERegStatus::Success)
        return keys;
    std::vector<std::pair<std::string, Registry::CRegKey>> pending;
    pending.emplace_back("", std::move(classes));
    while (!pending.empty()) {
        // Moved out before pop_back, so the key handle stays open while its sub-keys are listed
        // and opened.
        auto [path, key] = std::move(pending.back());
        pending.pop_back();
        std::vector<std::string> names;
        EXPECT_EQ(key.ListSubKeys(names), Registry::ERegStatus::Success);
        for (const std::string& name : names) {
            Registry::CRegKey child;
            EXPECT_EQ(key.OpenSubKey(name, Registry::ERegAccess::Read, child), Registry::ERegStatus::Success);
            keys.push_back(path + name);
            // The prefix ends in a backslash so the child's own names append directly.
            pending.emplace_back(path + name + "\\", std::move(child));
        }
    }
    // Sorted by byte, so "*" (0x2A) comes before ".ISO" (0x2E) and "Burner.ISO" comes before
    // "Drive"; the walk order does not matter.
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Registering twice and then removing must leave the other program's ".ISO" claim intact, add and
// remove only its own keys, and keep shared parent keys.
TEST(RegistryPatterns, ShellExtensionKeysUnderTheClassesRoot)
{
    // ".ISO" belongs to another program already.
    ASSERT_EQ(CreateWithText(HKEY_CLASSES_ROOT, ".ISO", "", "Burner.ISO"), 0);
    ASSERT_EQ(CreateWithText(HKEY_CLASSES_ROOT, "Burner.ISO", "", "Disc image"), 0);

    // In the second pass ".QVT" already has a default text and is skipped, and the creates only
    // open existing keys, so the tree stays the same.
    for (int pass = 0; pass < 2; ++pass) { // registering twice leaves the same keys
        RegisterImageFileType(".QVT", true);
        RegisterImageFileType(".ISO", true);
        RegisterContextMenuKeys(true);
    }
    const std::string handler = std::string("\\shellex\\ContextMenuHandlers\\") + kClsid;
    // ".qvt" in lower case finds the ".QVT" key.
    EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, ".qvt", ""), "Qvtarken.QVT");
    EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, "Qvtarken.QVT", ""), "Ormavel\xbe\xb5\xcf\xf1\xce\xc4\xbc\xfe");
    // The icon key written under HKEY_CLASSES_ROOT is found under HKEY_LOCAL_MACHINE's
    // SOFTWARE\Classes.
    EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\Qvtarken.QVT\\DefaultIcon", ""), "\\QvtShellExt.dll,1");
    EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, ".ISO", ""), "Burner.ISO");
    // ".ISO" and ".QVT" have no sub-keys; the handlers sit under the prog ids and the shell types.
    EXPECT_EQ(ClassesTree(), (std::vector<std::string>{
                                 "*",
                                 "*\\shellex",
                                 "*\\shellex\\ContextMenuHandlers",
                                 std::string("*") + handler,
                                 ".ISO",
                                 ".QVT",
                                 "Burner.ISO",
                                 "Burner.ISO\\shellex",
                                 "Burner.ISO\\shellex\\ContextMenuHandlers",
                                 "Burner.ISO" + handler,
                                 "Drive",
                                 "Drive\\shellex",
                                 "Drive\\shellex\\ContextMenuHandlers",
                                 "Drive" + handler,
                                 "Folder",
                                 "Folder\\shellex",
                                 "Folder\\shellex\\ContextMenuHandlers",
                                 "Folder" + handler,
                                 "Qvtarken.QVT",
                                 "Qvtarken.QVT\\DefaultIcon",
                                 "Qvtarken.QVT\\shellex",
                                 "Qvtarken.QVT\\shellex\\ContextMenuHandlers",
                                 "Qvtarken.QVT" + handler,
                             }));

    RegisterImageFileType(".QVT", false);
    RegisterImageFileType(".ISO", false);
    RegisterContextMenuKeys(false);
    // The extension key remains with an empty default text.
    EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, ".QVT", ""), "");
    EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, ".ISO", ""), "Burner.ISO");
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Qvtarken.QVT"));
    // The handler under the other program's prog id is removed, while the parent key below keeps
    // existing.
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Burner.ISO" + handler));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "Burner.ISO\\shellex\\ContextMenuHandlers"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, std::string("*") + handler));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "*\\shellex\\ContextMenuHandlers"));
}

// How the core finds the port of the driver "qvtarken": the sub-keys of
// "HARDWARE\DEVICEMAP\Scsi" in the registry's order, "Driver" upper-cased.
int FindDriverPort()
{
    HKEY scsi = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\Scsi", 0, KEY_READ, &scsi) != 0)
        return -1;
    int port = -1;
    char name[256];
    for (DWORD index = 0; port < 0; ++index) {
        DWORD length = sizeof name;
        // Any failure, ERROR_NO_MORE_ITEMS included, ends the search.
        if (RegEnumKeyExA(scsi, index, name, &length, nullptr, nullptr, nullptr, nullptr) != 0)
            break;
        // Names without "Scsi Port " are skipped.
        if (std::strstr(name, "Scsi Port ") == nullptr)
            continue;
        HKEY portKey = nullptr;
        if (RegOpenKeyExA(scsi, name, 0, KEY_READ, &portKey) != 0)
            break;
        char driver[64];
        DWORD size = sizeof driver;
        const LONG result =
            RegQueryValueExA(portKey, "Driver", nullptr, nullptr, reinterpret_cast<BYTE*>(driver), &size);
        RegCloseKey(portKey);
        // A port with no readable "Driver" value ends the whole search instead of moving to the
        // next port.
        if (result != 0)
            break;
        for (char* c = driver; *c; ++c)
            *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
        // When the driver matches, sscanf sets port and the loop condition ends the walk; a name
        // that contains "Scsi Port " but does not start with it stops the search with -1.
        if (std::strcmp(driver, "QVTARKEN") == 0 && std::sscanf(name, "Scsi Port %d", &port) != 1)
            break;
    }
    RegCloseKey(scsi);
    return port;
}

TEST(RegistryPatterns, TheCoreFindsTheDriversPortInTheDeviceMap)
{
    // Nothing exists yet, so the first open fails and the result is -1.
    EXPECT_EQ(FindDriverPort(), -1); // no device map at all
    // The port stand-in's entries are volatile, as on Windows.
    using Registry::CRegKey;
    // Created out of order and with the matching driver in mixed case, so the result depends on
    // enumeration order and upper-casing.
    for (auto [port, driver] : {std::pair{"Scsi Port 10", "other"}, std::pair{"Scsi Port 0", "atapi"},
                                std::pair{"Scsi Port 2", "QvtArken"}, std::pair{"Scsi Port 1", "sym_hi"}}) {
        CRegKey key;
        ASSERT_EQ(CRegKey::Create(Registry::ERegRoot::LocalMachine, std::string("HARDWARE\\DEVICEMAP\\Scsi\\") + port,
                                  {.isVolatile = true}, key),
                  Registry::ERegStatus::Success);
        ASSERT_EQ(key.SetString("Driver", driver), Registry::ERegStatus::Success);
    }
    // Only "Scsi Port 2" has the matching driver.
    EXPECT_EQ(FindDriverPort(), 2);

    // Clearing volatile keys removes the port entries, so the search finds nothing again.
    ASSERT_EQ(Registry::ClearVolatileKeys(), Registry::ERegStatus::Success);
    EXPECT_EQ(FindDriverPort(), -1);
}

TEST(RegistryPatterns, TheDriversVolatileKeyThroughItsKernelPath)
{
    // Installation made the service key; the driver's kernel calls take it
    // from there, creating one key at a time.
    HKEY service = nullptr;
    // The service key is made non-volatile in Win32 form, and the kernel-path calls below build on
    // it.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\qvtarken", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &service, nullptr),
              0);
    RegCloseKey(service);

    using Registry::CRegKey;
    using Registry::ERegStatus;
    // The kernel form of HKEY_LOCAL_MACHINE's service key path.
    const std::string parameters = "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\qvtarken\\Parameters";
    Registry::ERegRoot root{};
    std::string_view path;
    // path refers into parameters, so parameters must outlive its use, as must pnpInterface
    // further down.
    ASSERT_EQ(Registry::SplitKernelPath(parameters, root, path), ERegStatus::Success);
    CRegKey key;
    // With createParents off only the last level is created, which works because the service key
    // exists.
    ASSERT_EQ(CRegKey::Create(root, path, {.createParents = false}, key), ERegStatus::Success);
    ASSERT_EQ(key.SetBinary("Configuration", std::vector<uint8_t>(12, 0)), ERegStatus::Success);
    const std::string pnpInterface = parameters + "\\PnpInterface";
    ASSERT_EQ(Registry::SplitKernelPath(pnpInterface, root, path), ERegStatus::Success);
    // A volatile key under the non-volatile Parameters key.
    ASSERT_EQ(CRegKey::Create(root, path, {.isVolatile = true, .createParents = false}, key), ERegStatus::Success);
    ASSERT_EQ(key.SetDword("1", 1), ERegStatus::Success);

    HKEY pnp = nullptr;
    // The Win32 side opens the kernel-made key with other letter case and the SYSTEM spelling.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                            "SYSTEM\\CurrentControlSet\\Services\\QVTARKEN\\Parameters\\PnpInterface", 0, KEY_READ,
                            &pnp),
              0);
    DWORD one = 0, size = sizeof one, type = 0;
    EXPECT_EQ(RegQueryValueExA(pnp, "1", nullptr, &type, reinterpret_cast<BYTE*>(&one), &size), 0);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(one, 1u);

    // The driver host's start clears it; "Configuration" stays.
    ASSERT_EQ(Registry::ClearVolatileKeys(), ERegStatus::Success);
    // The open handle now answers ERROR_KEY_DELETED, as for any key deleted under its handles.
    EXPECT_EQ(RegQueryValueExA(pnp, "1", nullptr, &type, nullptr, &size), static_cast<LONG>(ERROR_KEY_DELETED));
    RegCloseKey(pnp);
    EXPECT_FALSE(
        KeyExists(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\qvtarken\\Parameters\\PnpInterface"));
    HKEY kept = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\qvtarken\\Parameters", 0,
                            KEY_READ, &kept),
              0);
    // The size-only query shows "Configuration" still holds its 12 bytes.
    EXPECT_EQ(RegQueryValueExA(kept, "Configuration", nullptr, &type, nullptr, &size), 0);
    EXPECT_EQ(size, 12u);
    RegCloseKey(kept);
}

} // namespace
} // namespace Qvt::Win32
