// The native interface on a fresh state root: opening and creating, typed
// values, names and their folding, deletion, volatile keys, the hive views
// and the limits on what callers may pass.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <functional>

#include "Platform/Registry/RegKey.h"
#include "Platform/Registry/tests/RegTestSupport.h"

namespace Qvt::Registry {
namespace {

using test::MachineHivePath;

constexpr ERegRoot kMachine = ERegRoot::LocalMachine;
constexpr ERegRoot kUser = ERegRoot::CurrentUser;
constexpr ERegRoot kClasses = ERegRoot::ClassesRoot;

// Creates or opens the key; a failure is reported with the path but is not fatal, and the test
// goes on with the returned handle.
CRegKey MustCreate(ERegRoot root, std::string_view path, SRegCreateOptions options = {})
{
    CRegKey key;
    EXPECT_EQ(CRegKey::Create(root, path, options, key), ERegStatus::Success) << path;
    return key;
}

// Only the outcome matters; the opened handle is dropped on return.
ERegStatus OpenStatus(ERegRoot root, std::string_view path, ERegAccess access = ERegAccess::Read)
{
    CRegKey key;
    return CRegKey::Open(root, path, access, key);
}

TEST(RegKey, OpenNeverCreatesAndCreateReportsItsDisposition)
{
    // Nothing exists yet in this hive, not even its first level.
    EXPECT_EQ(OpenStatus(kUser, "Software\\Brennix\\Qvtarken\\Options"), ERegStatus::KeyNotFound);
    EXPECT_EQ(OpenStatus(kUser, "Software"), ERegStatus::KeyNotFound);

    CRegKey key;
    ERegDisposition disposition{};
    // A leading backslash is accepted and starts at the hive's root; the disposition tells a new
    // key from an existing one.
    ASSERT_EQ(CRegKey::Create(kUser, "\\Software\\Brennix\\Qvtarken\\Options", {}, key, &disposition),
              ERegStatus::Success);
    EXPECT_EQ(disposition, ERegDisposition::CreatedNew);
    // Components cased differently find the same keys, so this call makes nothing.
    ASSERT_EQ(CRegKey::Create(kUser, "SOFTWARE\\brennix\\QVTARKEN\\options", {}, key, &disposition),
              ERegStatus::Success);
    EXPECT_EQ(disposition, ERegDisposition::OpenedExisting);
    EXPECT_EQ(OpenStatus(kUser, "software\\BRENNIX\\qvtarken\\OPTIONS"), ERegStatus::Success);
    // The empty path is the hive's root, which always exists.
    EXPECT_EQ(OpenStatus(kUser, ""), ERegStatus::Success);
    EXPECT_EQ(OpenStatus(kMachine, "Software"), ERegStatus::KeyNotFound); // hives are apart
}

TEST(RegKey, TypedReadsTellMissingValueAndOtherTypeApart)
{
    const CRegKey key = MustCreate(kUser, "Software\\Brennix\\Qvtarken\\AutoUpdate");
    ASSERT_EQ(key.SetDword("AutoUpdateInterval", 7), ERegStatus::Success);
    // Texts are UTF-8, so data may hold any script.
    ASSERT_EQ(key.SetString("ProxyAddr", "代理.example"), ERegStatus::Success);
    ASSERT_EQ(key.SetString("Path", "%ROOT%\\x", REG_EXPAND_SZ), ERegStatus::Success);
    // Any eight bytes make a binary value; the double only shows that they come back unchanged.
    const double date = 38000.5;
    uint8_t dateBytes[8];
    std::memcpy(dateBytes, &date, sizeof date);
    ASSERT_EQ(key.SetBinary("LastUpdateDate", dateBytes), ERegStatus::Success);
    const std::vector<std::string> list{"一", "two", "三"};
    ASSERT_EQ(key.SetMultiString("List", list), ERegStatus::Success);

    uint32_t number = 0;
    std::string text;
    std::vector<uint8_t> bytes;
    std::vector<std::string> texts;
    // Value names fold too: any spelling of a name reads the same value.
    EXPECT_EQ(key.QueryDword("autoupdateinterval", number), ERegStatus::Success);
    EXPECT_EQ(number, 7u);
    EXPECT_EQ(key.QueryString("PROXYADDR", text), ERegStatus::Success);
    EXPECT_EQ(text, "代理.example");
    EXPECT_EQ(key.QueryString("Path", text), ERegStatus::Success); // REG_EXPAND_SZ reads as text
    EXPECT_EQ(text, "%ROOT%\\x");
    EXPECT_EQ(key.QueryBinary("LastUpdateDate", bytes), ERegStatus::Success);
    ASSERT_EQ(bytes.size(), 8u);
    double back = 0;
    std::memcpy(&back, bytes.data(), 8);
    EXPECT_EQ(back, date);
    EXPECT_EQ(key.QueryMultiString("List", texts), ERegStatus::Success);
    EXPECT_EQ(texts, list);

    // Each typed query succeeds only on its own type, answers WrongType on any other type and
    // ValueNotFound on a missing name.
    struct {
        const char* name;
        ERegStatus asDword, asString, asBinary, asList;
    } const cases[] = {
        {"Missing", ERegStatus::ValueNotFound, ERegStatus::ValueNotFound, ERegStatus::ValueNotFound,
         ERegStatus::ValueNotFound},
        {"AutoUpdateInterval", ERegStatus::Success, ERegStatus::WrongType, ERegStatus::WrongType,
         ERegStatus::WrongType},
        {"ProxyAddr", ERegStatus::WrongType, ERegStatus::Success, ERegStatus::WrongType, ERegStatus::WrongType},
        {"LastUpdateDate", ERegStatus::WrongType, ERegStatus::WrongType, ERegStatus::Success,
         ERegStatus::WrongType},
        {"List", ERegStatus::WrongType, ERegStatus::WrongType, ERegStatus::WrongType, ERegStatus::Success},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(key.QueryDword(c.name, number), c.asDword);
        EXPECT_EQ(key.QueryString(c.name, text), c.asString);
        EXPECT_EQ(key.QueryBinary(c.name, bytes), c.asBinary);
        EXPECT_EQ(key.QueryMultiString(c.name, texts), c.asList);
    }

    // A changed value keeps the spelling its name was first given.
    ASSERT_EQ(key.SetDword("AUTOUPDATEINTERVAL", 30), ERegStatus::Success);
    std::vector<SRegNamedValue> values;
    ASSERT_EQ(key.ListValues(values), ERegStatus::Success);
    // Setting through another spelling replaced the value instead of adding one, so there are
    // still five.
    ASSERT_EQ(values.size(), 5u);
    EXPECT_EQ(values[0].name, "AutoUpdateInterval");
    EXPECT_EQ(values[0].value, MakeDwordValue(30));

    EXPECT_EQ(key.DeleteValue("proxyaddr"), ERegStatus::Success);
    // Deletion folds names like queries do, and a second delete finds nothing.
    EXPECT_EQ(key.DeleteValue("ProxyAddr"), ERegStatus::ValueNotFound);
    EXPECT_EQ(key.QueryString("ProxyAddr", text), ERegStatus::ValueNotFound);
}

TEST(RegKey, DefaultValueAndEmptyTexts)
{
    const CRegKey key = MustCreate(kClasses, ".QVT");
    std::string text = "x";
    // No default value exists until one is set, and an empty text set afterwards is a value, not
    // its absence.
    EXPECT_EQ(key.QueryString("", text), ERegStatus::ValueNotFound);
    ASSERT_EQ(key.SetString("", ""), ERegStatus::Success);
    EXPECT_EQ(key.QueryString("", text), ERegStatus::Success);
    EXPECT_EQ(text, "");
    ASSERT_EQ(key.SetString("", "Qvtarken.QVT"), ERegStatus::Success);
    EXPECT_EQ(key.QueryString("", text), ERegStatus::Success);
    EXPECT_EQ(text, "Qvtarken.QVT");

    // Preset so that the check shows the query replaces the list rather than appending to it.
    std::vector<std::string> texts{"left over"};
    // The empty list is stored as two NULs and reads back as no texts.
    ASSERT_EQ(key.SetMultiString("Empty", {}), ERegStatus::Success);
    EXPECT_EQ(key.QueryMultiString("Empty", texts), ERegStatus::Success);
    EXPECT_TRUE(texts.empty());
}

TEST(RegKey, SubKeysListInFoldedOrderWithTheirOwnSpelling)
{
    const CRegKey database = MustCreate(kUser, "Software\\Brennix\\Qvtarken\\ImageDatabase");
    // Made in an order unlike the listing's, so the test shows that the listing sorts rather than
    // keeping creation order.
    for (const char* name : {"2", "10", "1", "b", "A", "é", "Ä", "Z"})
        MustCreate(kUser, std::string("Software\\Brennix\\Qvtarken\\ImageDatabase\\") + name);
    std::vector<std::string> names;
    ASSERT_EQ(database.ListSubKeys(names), ERegStatus::Success);
    // Upper-cased, then in code point order: digits, Latin letters, then
    // É (U+00C9) after Ä (U+00C4).
    EXPECT_EQ(names, (std::vector<std::string>{"1", "10", "2", "A", "b", "Z", "Ä", "é"}));

    std::string name;
    // SubKeyAt's index follows ListSubKeys' order, and an index equal to the count is the first
    // that answers NoMoreItems.
    for (uint32_t i = 0; i < names.size(); ++i) {
        ASSERT_EQ(database.SubKeyAt(i, name), ERegStatus::Success);
        EXPECT_EQ(name, names[i]);
    }
    EXPECT_EQ(database.SubKeyAt(static_cast<uint32_t>(names.size()), name), ERegStatus::NoMoreItems);
}

// An enumeration asks for one index per call. Whatever changes between the
// calls, made here or by another process, each answer is what counting
// afresh from the first sub-key gives; jumping back or asking twice too.
TEST(RegKey, SubKeyAtAnswersForTheHiveAsItIsAtEachCall)
{
    const CRegKey parent = MustCreate(kMachine, "Enum");
    for (const char* name : {"b", "d", "f", "h"})
        MustCreate(kMachine, std::string("Enum\\") + name);
    // Writes the hive's file with the sqlite3 command, outside this process and its handles.
    const auto byAnotherProcess = [](const std::string& sql) {
        ASSERT_EQ(Qvt::test::RunCommand("sqlite3 " + test::Quoted(MachineHivePath()) + " " + test::Quoted(sql)).exitCode,
                  0);
    };
    struct Step {
        const char* name;
        std::function<void()> change;
        uint32_t index;
    };
    // Starting from b, d, f, h, the steps run as follows. Index 1 is d twice. After c is made, 2
    // is d again. After another process adds a, 4 is f. After b is deleted only five remain, so 5
    // is past the end. Then 0 is a, 3 is f, 5 again answers NoMoreItems, and 4 is h.
    const Step steps[] = {
        {"first", [] {}, 0},
        {"next", [] {}, 1},
        {"the same again", [] {}, 1},
        {"after a key made here before it", [] { MustCreate(kMachine, "Enum\\c"); }, 2},
        {"next", [] {}, 3},
        {"after another process made a key before it",
         [&] {
             // Adds a key named a, folded A, under the key whose folded name is ENUM.
             byAnotherProcess("INSERT INTO reg_keys(parent, name, folded)"
                              " SELECT id, 'a', 'A' FROM reg_keys WHERE folded = 'ENUM'");
         },
         4},
        {"after a key deleted here before it", [&] { ASSERT_EQ(parent.DeleteSubKey("b"), ERegStatus::Success); }, 5},
        {"back to the start", [] {}, 0},
        {"a jump ahead", [] {}, 3},
        {"past the last", [] {}, 5},
        {"the last", [] {}, 4},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << step.name << ", index " << step.index);
        step.change();
        std::vector<std::string> names;
        // Each answer is checked against a listing taken after the change, which is what a fresh
        // enumeration would count.
        ASSERT_EQ(parent.ListSubKeys(names), ERegStatus::Success);
        std::string name;
        if (step.index < names.size()) {
            ASSERT_EQ(parent.SubKeyAt(step.index, name), ERegStatus::Success);
            EXPECT_EQ(name, names[step.index]);
        } else {
            EXPECT_EQ(parent.SubKeyAt(step.index, name), ERegStatus::NoMoreItems);
        }
    }
}

TEST(RegKey, NamesFoldByUnicodeSimpleUpperCase)
{
    MustCreate(kMachine, "Ärger\\Σίσυφος\\straße");
    EXPECT_EQ(OpenStatus(kMachine, "äRGER\\ΣΊΣΥΦΟΣ\\STRASSE"), ERegStatus::KeyNotFound); // ß has no simple upper case
    EXPECT_EQ(OpenStatus(kMachine, "äRGER\\ΣΊΣΥΦΟΣ\\STRAßE"), ERegStatus::Success);
    EXPECT_EQ(OpenStatus(kMachine, "ärger\\σίσυφοσ\\Straße"), ERegStatus::Success); // final sigma folds too

    // Opens the existing Ärger through its lower-case spelling; its child lists in the spelling it
    // was made with.
    CRegKey key = MustCreate(kMachine, "ärger");
    std::vector<std::string> names;
    ASSERT_EQ(key.ListSubKeys(names), ERegStatus::Success);
    EXPECT_EQ(names, std::vector<std::string>{"Σίσυφος"});
}

TEST(RegKey, DeletingAloneRefusesSubKeysAndATreeTakesEverything)
{
    const CRegKey product = MustCreate(kUser, "Software\\Brennix\\Qvtarken");
    ASSERT_EQ(MustCreate(kUser, "Software\\Brennix\\Qvtarken\\ImageDatabase\\0").SetString("ImageName", "Z:\\a.qvt"),
              ERegStatus::Success);
    MustCreate(kUser, "Software\\Brennix\\Qvtarken\\ImageDatabase\\1");
    ASSERT_EQ(product.SetDword("Kept", 1), ERegStatus::Success);

    // DeleteSubKey refuses a key that has sub-keys but accepts a relative path of several
    // components; the second delete finds the key gone.
    EXPECT_EQ(product.DeleteSubKey("ImageDatabase"), ERegStatus::HasSubKeys);
    EXPECT_EQ(product.DeleteSubKey("ImageDatabase\\1"), ERegStatus::Success);
    EXPECT_EQ(product.DeleteSubKey("ImageDatabase\\1"), ERegStatus::KeyNotFound);
    // DeleteTree takes a folded name and removes the key with every key and value below it.
    EXPECT_EQ(product.DeleteTree("imagedatabase"), ERegStatus::Success);
    EXPECT_EQ(OpenStatus(kUser, "Software\\Brennix\\Qvtarken\\ImageDatabase"), ERegStatus::KeyNotFound);
    EXPECT_EQ(OpenStatus(kUser, "Software\\Brennix\\Qvtarken\\ImageDatabase\\0"), ERegStatus::KeyNotFound);

    // The empty path: this key alone, or everything below it.
    MustCreate(kUser, "Software\\Brennix\\Qvtarken\\Options");
    EXPECT_EQ(product.DeleteSubKey(""), ERegStatus::HasSubKeys);
    // The empty path deletes everything below this key but keeps the key itself, so it then lists
    // empty and can be deleted alone.
    EXPECT_EQ(product.DeleteTree(""), ERegStatus::Success);
    std::vector<std::string> names;
    std::vector<SRegNamedValue> values;
    ASSERT_EQ(product.ListContents(names, values), ERegStatus::Success);
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(product.DeleteSubKey(""), ERegStatus::Success);
    EXPECT_EQ(OpenStatus(kUser, "Software\\Brennix\\Qvtarken"), ERegStatus::KeyNotFound);

    // A hive's root cannot go.
    CRegKey root;
    ASSERT_EQ(CRegKey::Open(kUser, "", ERegAccess::ReadWrite, root), ERegStatus::Success);
    // Even a handle with write access gets AccessDenied.
    EXPECT_EQ(root.DeleteSubKey(""), ERegStatus::AccessDenied);
}

TEST(RegKey, HandlesOfADeletedKeyAnswerKeyDeleted)
{
    const CRegKey unit =
        MustCreate(kMachine, "System\\CurrentControlSet\\Services\\qvtarken\\Parameters\\Device_00_01_00");
    ASSERT_EQ(unit.SetBinary("ImageInfo", std::vector<uint8_t>{1, 2, 3}), ERegStatus::Success);
    // Read once, so that the process remembers the value of the live key.
    std::vector<uint8_t> before;
    ASSERT_EQ(unit.QueryBinary("ImageInfo", before), ERegStatus::Success);
    CRegKey parameters;
    ASSERT_EQ(CRegKey::Open(kMachine, "System\\CurrentControlSet\\Services\\qvtarken\\Parameters",
                            ERegAccess::ReadWrite, parameters),
              ERegStatus::Success);
    ASSERT_EQ(parameters.DeleteTree("Device_00_01_00"), ERegStatus::Success);

    // A key of the same name made afterwards is another key.
    MustCreate(kMachine, "System\\CurrentControlSet\\Services\\qvtarken\\Parameters\\Device_00_01_00");
    std::vector<uint8_t> bytes;
    std::vector<std::string> names;
    CRegKey sub;
    // Every operation answers KeyDeleted although a key of the same path exists again: a handle
    // stays bound to the key it opened, not to its path.
    EXPECT_EQ(unit.QueryBinary("ImageInfo", bytes), ERegStatus::KeyDeleted);
    EXPECT_EQ(unit.SetDword("x", 1), ERegStatus::KeyDeleted);
    EXPECT_EQ(unit.ListSubKeys(names), ERegStatus::KeyDeleted);
    EXPECT_EQ(unit.OpenSubKey("", ERegAccess::Read, sub), ERegStatus::KeyDeleted);
    EXPECT_EQ(unit.CreateSubKey("x", {}, sub), ERegStatus::KeyDeleted);
    EXPECT_EQ(unit.DeleteSubKey(""), ERegStatus::KeyDeleted);
}

TEST(RegKey, VolatileKeysGoWhenClearedAndCarryOnlyVolatileChildren)
{
    const std::string parameters = "System\\CurrentControlSet\\Services\\qvtarken\\Parameters";
    ASSERT_EQ(MustCreate(kMachine, parameters).SetBinary("Configuration", std::vector<uint8_t>{9}),
              ERegStatus::Success);
    CRegKey pnp;
    ERegDisposition disposition{};
    ASSERT_EQ(CRegKey::Create(kMachine, parameters + "\\PnpInterface", {.isVolatile = true}, pnp, &disposition),
              ERegStatus::Success);
    EXPECT_EQ(disposition, ERegDisposition::CreatedNew);
    EXPECT_TRUE(pnp.IsVolatile());
    ASSERT_EQ(pnp.SetDword("1", 1), ERegStatus::Success);

    CRegKey child;
    // A stable key may not be made under a volatile one, but a volatile one may, and the
    // intermediate Fleeting is made volatile too.
    EXPECT_EQ(pnp.CreateSubKey("Stable", {}, child), ERegStatus::ChildMustBeVolatile);
    EXPECT_EQ(pnp.CreateSubKey("Fleeting\\Deeper", {.isVolatile = true}, child), ERegStatus::Success);
    // Opening a volatile key asking for a stable one opens it as it is.
    ASSERT_EQ(CRegKey::Create(kMachine, parameters + "\\PnpInterface", {}, child, &disposition), ERegStatus::Success);
    EXPECT_EQ(disposition, ERegDisposition::OpenedExisting);
    EXPECT_TRUE(child.IsVolatile());

    // Every key the call makes is volatile, the parents it adds too.
    MustCreate(kMachine, "HARDWARE\\DEVICEMAP");
    // The call makes Scsi and Scsi Port 2, both volatile, under the stable DEVICEMAP.
    MustCreate(kMachine, "HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 2", {.isVolatile = true});

    // Removes the volatile keys and what lies below them. Stable keys and their values stay, and
    // handles to removed keys answer KeyDeleted.
    ASSERT_EQ(ClearVolatileKeys(), ERegStatus::Success);
    EXPECT_EQ(OpenStatus(kMachine, parameters + "\\PnpInterface"), ERegStatus::KeyNotFound);
    EXPECT_EQ(OpenStatus(kMachine, parameters + "\\PnpInterface\\Fleeting\\Deeper"), ERegStatus::KeyNotFound);
    EXPECT_EQ(OpenStatus(kMachine, "HARDWARE\\DEVICEMAP\\Scsi"), ERegStatus::KeyNotFound);
    EXPECT_EQ(OpenStatus(kMachine, "HARDWARE\\DEVICEMAP"), ERegStatus::Success);
    std::vector<uint8_t> bytes;
    // MustCreate on an existing key simply opens it.
    EXPECT_EQ(MustCreate(kMachine, parameters).QueryBinary("Configuration", bytes), ERegStatus::Success);
    uint32_t number = 0;
    EXPECT_EQ(pnp.QueryDword("1", number), ERegStatus::KeyDeleted);
}

TEST(RegKey, CreatingWithoutParentsMakesOnlyTheLastKey)
{
    const SRegCreateOptions kernel{.createParents = false};
    CRegKey key;
    // Without parents, a missing parent fails the whole call and makes nothing, as the next line
    // checks.
    EXPECT_EQ(CRegKey::Create(kMachine, "System\\CurrentControlSet", kernel, key), ERegStatus::ParentMissing);
    EXPECT_EQ(OpenStatus(kMachine, "System"), ERegStatus::KeyNotFound);
    EXPECT_EQ(CRegKey::Create(kMachine, "System", kernel, key), ERegStatus::Success);
    EXPECT_EQ(CRegKey::Create(kMachine, "System\\CurrentControlSet", kernel, key), ERegStatus::Success);
    // Under the classes view, a top-level key's parent is the machine hive's SOFTWARE\Classes,
    // which this call does not create.
    EXPECT_EQ(CRegKey::Create(kClasses, "CLSID", kernel, key), ERegStatus::ParentMissing);
}

TEST(RegKey, ClassesRootIsMachineSoftwareClasses)
{
    const char* handler = "*\\shellex\\ContextMenuHandlers\\{6758C1F6-8AEB-4B5C-8B95-E892A107978F}";
    MustCreate(kClasses, handler);
    // The key made through the classes view is found under the machine hive, through another
    // spelling of SOFTWARE.
    EXPECT_EQ(OpenStatus(kMachine, std::string("SOFTWARE\\Classes\\") + handler), ERegStatus::Success);
    ASSERT_EQ(MustCreate(kMachine, "Software\\Classes\\Qvtarken.QVT\\DefaultIcon").SetString("", "\\QvtShellExt.dll,1"),
              ERegStatus::Success);

    CRegKey icon;
    // A key made under the machine hive also reads through the view, with names folded.
    ASSERT_EQ(CRegKey::Open(kClasses, "qvtarken.qvt\\defaulticon", ERegAccess::Read, icon), ERegStatus::Success);
    std::string text;
    EXPECT_EQ(icon.QueryString("", text), ERegStatus::Success);
    EXPECT_EQ(text, "\\QvtShellExt.dll,1");

    // A leading backslash starts at the handle's own root.
    CRegKey other;
    EXPECT_EQ(icon.OpenSubKey("\\*\\shellex", ERegAccess::Read, other), ERegStatus::Success);
    // The view's root is SOFTWARE\Classes, which has no SOFTWARE key of its own.
    EXPECT_EQ(icon.OpenSubKey("\\SOFTWARE", ERegAccess::Read, other), ERegStatus::KeyNotFound);

    // The view's own root stays.
    CRegKey root;
    ASSERT_EQ(CRegKey::Open(kClasses, "", ERegAccess::ReadWrite, root), ERegStatus::Success);
    EXPECT_EQ(root.DeleteSubKey(""), ERegStatus::AccessDenied);
}

TEST(RegKey, KernelPathsNameTheMachineHive)
{
    // Prefix names match without regard to case, but only as whole components, so MachineX fails.
    // Only the machine hive has a kernel name here, and a path without its leading backslash is
    // not a kernel path at all.
    struct {
        const char* path;
        ERegStatus status;
        const char* rest;
    } const cases[] = {
        {"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\qvtarken\\Parameters", ERegStatus::Success,
         "System\\CurrentControlSet\\Services\\qvtarken\\Parameters"},
        {"\\REGISTRY\\machine\\X", ERegStatus::Success, "X"},
        {"\\Registry\\Machine", ERegStatus::Success, ""},
        {"\\Registry\\MachineX", ERegStatus::KeyNotFound, ""},
        {"\\Registry\\User\\S-1-5-18", ERegStatus::KeyNotFound, ""},
        {"\\Registry", ERegStatus::KeyNotFound, ""},
        {"Registry\\Machine\\X", ERegStatus::BadName, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // root starts as CurrentUser, so a success must really set it to the machine hive.
        ERegRoot root = ERegRoot::CurrentUser;
        std::string_view rest;
        ASSERT_EQ(SplitKernelPath(c.path, root, rest), c.status);
        if (c.status == ERegStatus::Success) {
            EXPECT_EQ(root, kMachine);
            EXPECT_EQ(rest, c.rest);
        }
    }

    ERegRoot root{};
    std::string_view rest;
    // The rest is a view into the given text and can be passed straight to CRegKey.
    ASSERT_EQ(SplitKernelPath("\\Registry\\Machine\\X\\Y", root, rest), ERegStatus::Success);
    ASSERT_EQ(MustCreate(root, rest).SetDword("Z", 5), ERegStatus::Success);
    CRegKey key;
    ASSERT_EQ(CRegKey::Open(kMachine, "x\\y", ERegAccess::Read, key), ERegStatus::Success);
    uint32_t number = 0;
    EXPECT_EQ(key.QueryDword("z", number), ERegStatus::Success);
    EXPECT_EQ(number, 5u);
}

TEST(RegKey, MalformedNamesPathsAndDataAreRefused)
{
    const CRegKey key = MustCreate(kUser, "Limits");
    // kMaxKeyDepth components, d\d\...\d, the deepest path Create accepts from a hive's root.
    const std::string deep = [] {
        std::string path = "d";
        for (uint32_t i = 1; i < kMaxKeyDepth; ++i)
            path += "\\d";
        return path;
    }();
    // Empty components (doubled, trailing, or after the root backslash), NUL and bad UTF-8 are
    // refused. The key-name limit counts UTF-16 units, so 254 letters plus an emoji, which takes
    // two units, make 256 and fail.
    struct {
        std::string path;
        ERegStatus status;
    } const paths[] = {
        {"a\\\\b", ERegStatus::BadName},
        {"a\\", ERegStatus::BadName},
        {"\\\\a", ERegStatus::BadName},
        {std::string("a\0b", 3), ERegStatus::BadName},
        {"bad\xff" "utf8", ERegStatus::BadName},
        {std::string(kMaxKeyNameLength, 'k'), ERegStatus::Success},
        {std::string(kMaxKeyNameLength + 1, 'k'), ERegStatus::BadName},
        {std::string(kMaxKeyNameLength - 1, 'k') + "😀", ERegStatus::BadName}, // 256 UTF-16 units
        {deep, ERegStatus::Success},           // 512 levels
        {deep + "\\d", ERegStatus::BadName}, // 513
    };
    for (const auto& c : paths) {
        SCOPED_TRACE(c.path.substr(0, 40));
        CRegKey sub;
        EXPECT_EQ(CRegKey::Create(kUser, c.path, {}, sub), c.status);
    }
    CRegKey sub;
    EXPECT_EQ(key.CreateSubKey(deep, {}, sub), ERegStatus::BadName); // "Limits" is one level already

    // The value-name limit holds at exactly kMaxValueNameLength, and a backslash, which separates
    // key names, is allowed here.
    EXPECT_EQ(key.SetDword(std::string(kMaxValueNameLength, 'v'), 1), ERegStatus::Success);
    EXPECT_EQ(key.SetDword(std::string(kMaxValueNameLength + 1, 'v'), 1), ERegStatus::BadName);
    EXPECT_EQ(key.SetDword(std::string("v\0w", 3), 1), ERegStatus::BadName);
    EXPECT_EQ(key.SetDword("with\\backslash", 1), ERegStatus::Success); // allowed in value names

    // kMaxValueSize bytes are allowed; one more byte is not.
    EXPECT_EQ(key.SetBinary("big", std::vector<uint8_t>(kMaxValueSize)), ERegStatus::Success);
    EXPECT_EQ(key.SetBinary("big", std::vector<uint8_t>(kMaxValueSize + 1)), ERegStatus::DataTooLarge);
    EXPECT_EQ(key.SetString("text", std::string("a\0b", 3)), ERegStatus::BadData);
    // A lone UTF-8 lead byte is not valid text.
    EXPECT_EQ(key.SetString("text", "\xc3"), ERegStatus::BadData);
    EXPECT_EQ(key.SetMultiString("list", std::vector<std::string>{"a", "", "b"}), ERegStatus::BadData);
    // SetValue vets the stored form: this list lacks its closing NUL and is refused. A two-byte
    // REG_DWORD passes unchecked and then reads as another type.
    EXPECT_EQ(key.SetValue("raw", SRegValue{REG_MULTI_SZ, {'a', 0}}), ERegStatus::BadData);
    EXPECT_EQ(key.SetValue("raw", SRegValue{REG_DWORD, {1, 2}}), ERegStatus::Success); // kept as given
    uint32_t number = 0;
    EXPECT_EQ(key.QueryDword("raw", number), ERegStatus::WrongType);
    // A type number this code does not name is kept with its bytes unchanged.
    EXPECT_EQ(key.SetValue("raw", SRegValue{0x12345678, {1, 2, 3}}), ERegStatus::Success);
    SRegValue value;
    EXPECT_EQ(key.QueryValue("raw", value), ERegStatus::Success);
    EXPECT_EQ(value, (SRegValue{0x12345678, {1, 2, 3}}));
}

TEST(RegKey, ReadHandlesAndReadOnlyHivesRefuseWrites)
{
    ASSERT_EQ(MustCreate(kMachine, "Software\\Brennix\\Qvtarken").SetString("QVTROOT", "Z:\\opt\\qvtarken"),
              ERegStatus::Success);
    CRegKey reader;
    ASSERT_EQ(CRegKey::Open(kMachine, "Software\\Brennix\\Qvtarken", ERegAccess::Read, reader), ERegStatus::Success);
    // A handle opened for reading refuses every write, including deleting the key itself.
    EXPECT_EQ(reader.SetDword("x", 1), ERegStatus::AccessDenied);
    EXPECT_EQ(reader.DeleteValue("QVTROOT"), ERegStatus::AccessDenied);
    EXPECT_EQ(reader.DeleteSubKey(""), ERegStatus::AccessDenied);

    // The state-root setting takes the write right from the owner too.
    ::mkdir((Qvt::test::StateRootPath() + "/config").c_str(), 0755);
    test::WriteFile(Qvt::test::StateRootPath() + "/config/machine-registry", "read-only\n");
    // Another spelling of the same root: the process takes a fresh look at
    // it, as a program started now would.
    ::setenv("QVT_ROOT", (Qvt::test::StateRootPath() + "/").c_str(), 1);

    CRegKey key;
    // Write access is refused at opening, not at the first write.
    EXPECT_EQ(CRegKey::Open(kMachine, "Software\\Brennix\\Qvtarken", ERegAccess::ReadWrite, key),
              ERegStatus::AccessDenied);
    // Creating a missing key is refused even when only read access is asked for, because the key
    // would have to be made; an existing key opens for reading.
    EXPECT_EQ(CRegKey::Create(kMachine, "Software\\Brennix\\Qvtarken\\Options", {}, key), ERegStatus::AccessDenied);
    EXPECT_EQ(CRegKey::Create(kMachine, "Software\\Brennix\\Qvtarken\\Options", {.access = ERegAccess::Read}, key),
              ERegStatus::AccessDenied);
    ERegDisposition disposition{};
    ASSERT_EQ(
        CRegKey::Create(kMachine, "Software\\Brennix\\Qvtarken", {.access = ERegAccess::Read}, key, &disposition),
        ERegStatus::Success);
    EXPECT_EQ(disposition, ERegDisposition::OpenedExisting);
    std::string text;
    EXPECT_EQ(key.QueryString("QVTROOT", text), ERegStatus::Success);
    EXPECT_EQ(text, "Z:\\opt\\qvtarken");
    // Deletion is refused too, and so is ClearVolatileKeys while the machine hive is read-only.
    EXPECT_EQ(key.DeleteTree("Anything"), ERegStatus::AccessDenied);
    EXPECT_EQ(ClearVolatileKeys(), ERegStatus::AccessDenied);
    // The user's hive is not touched by the setting.
    EXPECT_EQ(CRegKey::Create(kUser, "Software\\Brennix\\Qvtarken", {}, key), ERegStatus::Success);
}

} // namespace
} // namespace Qvt::Registry
