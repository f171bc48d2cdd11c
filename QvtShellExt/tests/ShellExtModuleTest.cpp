// The shell extension's coclass in the test's process: registration on a
// fresh registry compared key by key (a foreign ".ISO", twice, a takeover,
// no "QVTROOT", a type library that fails to load), the exception guard,
// and the archive menu placed, sized and answered as a shell would ask.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Platform/Com/Activation.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Ui/UiExceptions.h"
#include "Platform/Win32/RegistryApi.h"
#include "QvtShellExt/CoQvtShellExt.h"
#include "QvtShellExt/ShellExtEngine.h"
#include "QvtShellExt/ShellExtRegistration.h"
#include "QvtShellExt/tests/ShellMenuText.h"

namespace Qvt {
namespace {

using namespace Qvt::Win32;
using Com::CComPtr;

// The class id that registration writes under CLSID and as the key name under each
// ContextMenuHandlers key, so the expected paths below are built from it.
constexpr const char* kClsid = "{6758C1F6-8AEB-4B5C-8B95-E892A107978F}";

// The default value (or `name`) of an HKEY_CLASSES_ROOT key as UTF-8;
// "(no key)" or "(no value)".
std::string Text(const std::string& key, const char* name = nullptr, HKEY root = HKEY_CLASSES_ROOT)
{
    HKEY opened = nullptr;
    // A key that cannot be opened for reading gives "(no key)"; a key that opens but lacks the
    // value gives "(no value)"; a value that is present but empty gives "", so the three cases
    // stay distinct (see the ".QVT" check after unregistering).
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &opened) != 0)
        return "(no key)";
    char value[512] = {};
    // One byte less than the buffer is offered, so the zeroed last byte always terminates the text
    // even if the stored string lacks its own terminator.
    DWORD size = sizeof value - 1;
    const LONG error = RegQueryValueExA(opened, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(opened);
    if (error != 0)
        return "(no value)";
    std::string utf8;
    // The registry holds CP936 bytes; a failed conversion marks the test failed but still returns
    // whatever was converted.
    EXPECT_TRUE(Text::Utf8FromCp936(value, utf8).IsntError());
    return utf8;
}

void Set(const std::string& key, const std::string& value, HKEY root = HKEY_CLASSES_ROOT, const char* name = nullptr)
{
    HKEY made = nullptr;
    // The key is created or, if present, opened; a fatal assertion here leaves only this helper,
    // not the calling test.
    ASSERT_EQ(RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &made, nullptr), 0);
    // The size includes the terminating zero, so "abc" is written as 4 bytes.
    ASSERT_EQ(RegSetValueExA(made, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>(value.size() + 1)),
              0);
    RegCloseKey(made);
}

class ShellExtModuleTest : public ::testing::Test {
protected:
    // Registration turns this Linux path into its Z: form, so "/opt/qvt/libQvtShellExt.so" is
    // expected as "Z:\opt\qvt\libQvtShellExt.so" under InprocServer32.
    void SetUp() override { mSeams.modulePath = "/opt/qvt/libQvtShellExt.so"; }

    // The seams carry the module path and the type-library loader that registration uses, so each
    // test can replace either one.
    SRegistrationSeams mSeams;
};

TEST_F(ShellExtModuleTest, RegistrationOnAFreshSystemWritesTheClassFileTypesAndHandlers)
{
    // With "QVTROOT" set under HKEY_LOCAL_MACHINE, DefaultIcon points into that folder
    // ("Z:\opt\qvtarken\...,1") instead of the module's own folder.
    Set("Software\\Brennix\\Qvtarken", "Z:\\opt\\qvtarken", HKEY_LOCAL_MACHINE, "QVTROOT");
    ASSERT_EQ(RegisterShellExtension(true, mSeams), S_OK);
    const std::string clsidKey = std::string("CLSID\\") + kClsid;
    struct Case {
        std::string key;
        const char* name;
        std::string value;
    };
    // Handler keys are created with no default value, so they read "(no value)" rather than "(no
    // key)"; the unowned ".ISO" is given the product's own "Qvtarken.ISO" type.
    const Case cases[] = {
        {clsidKey, nullptr, "CoShellExt"},
        {clsidKey + "\\InprocServer32", nullptr, "Z:\\opt\\qvt\\libQvtShellExt.so"},
        {clsidKey + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {clsidKey + "\\ProgID", nullptr, "QvtShellExt.CoQvtShellExt"},
        {clsidKey + "\\Version", nullptr, "1.0"},
        {clsidKey + "\\Typelib", nullptr, "{9EE9E354-7121-46A1-AA51-E4AA1E61D1CF}"},
        {"QvtShellExt.CoQvtShellExt", nullptr, "CoShellExt"},
        {"QvtShellExt.CoQvtShellExt\\CLSID", nullptr, kClsid},
        {"TypeLib\\{9EE9E354-7121-46A1-AA51-E4AA1E61D1CF}\\1.0", nullptr, "ShellExt Library"},
        {".QVT", nullptr, "Qvtarken.QVT"},
        {"Qvtarken.QVT", nullptr, "Ormavel镜像文件"},
        {"Qvtarken.QVT\\DefaultIcon", nullptr, "Z:\\opt\\qvtarken\\libQvtShellExt.so,1"},
        {std::string("Qvtarken.QVT\\shellex\\ContextMenuHandlers\\") + kClsid, nullptr, "(no value)"},
        {".ISO", nullptr, "Qvtarken.ISO"},
        {std::string("*\\shellex\\ContextMenuHandlers\\") + kClsid, nullptr, "(no value)"},
        {std::string("Folder\\shellex\\ContextMenuHandlers\\") + kClsid, nullptr, "(no value)"},
        {std::string("Drive\\shellex\\ContextMenuHandlers\\") + kClsid, nullptr, "(no value)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(c.key, c.name), c.value) << c.key;

    // Registering twice changes nothing; unregistering removes all of it.
    ASSERT_EQ(RegisterShellExtension(true, mSeams), S_OK);
    for (const Case& c : cases)
        EXPECT_EQ(Text(c.key, c.name), c.value) << c.key;
    ASSERT_EQ(RegisterShellExtension(false, mSeams), S_OK);
    EXPECT_EQ(Text(clsidKey), "(no key)");
    EXPECT_EQ(Text("QvtShellExt.CoQvtShellExt"), "(no key)");
    // ".QVT" itself survives unregistering with an empty default value, while "Qvtarken.QVT" is
    // removed entirely.
    EXPECT_EQ(Text(".QVT"), "");
    EXPECT_EQ(Text("Qvtarken.QVT"), "(no key)");
    EXPECT_EQ(Text(std::string("*\\shellex\\ContextMenuHandlers\\") + kClsid), "(no key)");
}

TEST_F(ShellExtModuleTest, AnotherProgramsFileTypesKeepTheirOwnKeys)
{
    // ".ISO" already belongs to another program, so registration must leave it alone and put its
    // handler under that program's type (checked below) instead of creating "Qvtarken.ISO".
    Set(".ISO", "Burner.ISO");
    Set("Burner.ISO", "Disc image");
    ASSERT_EQ(RegisterShellExtension(true, mSeams), S_OK);
    EXPECT_EQ(Text(".ISO"), "Burner.ISO");
    EXPECT_EQ(Text("Qvtarken.ISO"), "(no key)");
    EXPECT_EQ(Text(std::string("Burner.ISO\\shellex\\ContextMenuHandlers\\") + kClsid), "(no value)");
    // Without "QVTROOT" the icon sits in the module's own folder.
    EXPECT_EQ(Text("Qvtarken.QVT\\DefaultIcon"), "Z:\\opt\\qvt\\libQvtShellExt.so,1");

    // Another program takes ".QVT" over: unregistering leaves its keys.
    Set(".QVT", "Other.QVT");
    // Simulates the other program's type, including a handler key for this class under it;
    // unregistering removes only that handler key and leaves the type and its default text.
    Set("Other.QVT", "Other's");
    Set(std::string("Other.QVT\\shellex\\ContextMenuHandlers\\") + kClsid, "");
    ASSERT_EQ(RegisterShellExtension(false, mSeams), S_OK);
    EXPECT_EQ(Text(".QVT"), "Other.QVT");
    EXPECT_EQ(Text("Other.QVT"), "Other's");
    EXPECT_EQ(Text(std::string("Other.QVT\\shellex\\ContextMenuHandlers\\") + kClsid), "(no key)");
    // The handler added under the foreign "Burner.ISO" type at registration is removed too, while
    // "Burner.ISO" keeps its own text.
    EXPECT_EQ(Text(std::string("Burner.ISO\\shellex\\ContextMenuHandlers\\") + kClsid), "(no key)");
    EXPECT_EQ(Text("Burner.ISO"), "Disc image");
}

TEST_F(ShellExtModuleTest, ATypeLibraryThatFailsToLoadStopsRegistration)
{
    // The type library loads before any key is written, so its failure leaves the registry
    // untouched and is returned from both registering and unregistering.
    mSeams.loadTypeLib = [](ITypeLib**) { return TYPE_E_CANTLOADLIBRARY; };
    EXPECT_EQ(RegisterShellExtension(true, mSeams), TYPE_E_CANTLOADLIBRARY);
    EXPECT_EQ(Text(std::string("CLSID\\") + kClsid), "(no key)");
    EXPECT_EQ(Text(".QVT"), "(no key)");
    EXPECT_EQ(Text(std::string("*\\shellex\\ContextMenuHandlers\\") + kClsid), "(no key)");
    EXPECT_EQ(RegisterShellExtension(false, mSeams), TYPE_E_CANTLOADLIBRARY);
}

TEST_F(ShellExtModuleTest, ExceptionsBecomeErrorInfo)
{
    struct Case {
        const char* name;
        std::function<void()> thrower;
        std::u16string description;
    };
    // A class-library exception passes its own message through as the description; any other
    // thrown value gets a fixed generic text.
    const Case cases[] = {
        {"class-library exception", [] { throw Ui::Exception("坏了"); }, u"坏了"},
        {"any other", [] { throw 7; }, u"未知错误"},
    };
    for (const Case& c : cases) {
        SContextMenuSeams seams;
        seams.onQueryContextMenu = c.thrower;
        CComPtr<IContextMenu> menu;
        ASSERT_EQ(Com::CreateObject<TCoQvtShellExtImpl>(nullptr, IID_IContextMenu, menu.OutVoid(), seams), S_OK);
        const HMENU shell = CreatePopupMenu();
        // The exception does not leave the interface method: the call returns DISP_E_EXCEPTION and
        // sets an error object on the thread, which GetErrorInfo then retrieves.
        EXPECT_EQ(menu->QueryContextMenu(shell, 0, 1, 100, CMF_NORMAL), DISP_E_EXCEPTION) << c.name;
        CComPtr<IErrorInfo> error;
        ASSERT_EQ(GetErrorInfo(0, error.Out()), S_OK);
        Com::CBstr source;
        Com::CBstr description;
        GUID guid{};
        error->GetSource(source.Out());
        error->GetDescription(description.Out());
        error->GetGUID(&guid);
        EXPECT_EQ(source.View(), u"QvtShellExt.CoQvtShellExt");
        EXPECT_EQ(description.View(), c.description) << c.name;
        // The error reports the ProgID as its source and the called interface as its GUID.
        EXPECT_TRUE(guid == IID_IContextMenu);
        DestroyMenu(shell);
    }
}

HMENU ShellMenu(const std::vector<std::string>& captions)
{
    // Items, separators included, take consecutive ids from 1, so the menu below shows ids 1, 3, 4
    // and 6 with the separators holding 2 and 5.
    return test::MakeShellMenu(captions, 1);
}

TEST_F(ShellExtModuleTest, TheArchiveMenuGoesAfterSendToAndAnswersItsHelp)
{
    std::vector<std::string> ran;
    SContextMenuSeams seams;
    // Records the first path and the count of each selection the archive command receives.
    seams.archiveCommand = [&](const CConextData& selection) {
        ran.push_back(selection.Paths().at(0).Bytes() + "|" + std::to_string(selection.Count()));
    };
    CComPtr<IShellExtInit> init;
    ASSERT_EQ(Com::CreateObject<TCoQvtShellExtImpl>(nullptr, IID_IShellExtInit, init.OutVoid(), seams), S_OK);
    CComPtr<IContextMenu> menu;
    ASSERT_EQ(init->QueryInterface(IID_IContextMenu, menu.OutVoid()), S_OK);
    CComPtr<IDataObject> first;
    CComPtr<IDataObject> second;
    ASSERT_EQ(Com::CreateDropDataObject({"Z:\\tmp\\a.txt"}, true, first.Out()), S_OK);
    ASSERT_EQ(Com::CreateDropDataObject({"Z:\\tmp\\b.qvt", "Z:\\tmp\\c.txt"}, false, second.Out()), S_OK);
    ASSERT_EQ(init->Initialize(nullptr, first.Get(), nullptr), S_OK);
    // A second Initialize replaces the first selection, which is why only "b.qvt|2" is recorded
    // further down.
    ASSERT_EQ(init->Initialize(nullptr, second.Get(), nullptr), S_OK);

    const HMENU shell = ShellMenu({"打开(&O)", "-", "se&ND tO", "属性(&R)", "-", "删除(&D)"});
    // Although the index is 0, the popup lands after the separator that follows the group holding
    // the "se&ND tO" item, with a new separator after it; the popup takes id 100 and its one item
    // 101, so two ids are reported as used.
    EXPECT_EQ(menu->QueryContextMenu(shell, 0, 100, 200, CMF_NORMAL), 2);
    EXPECT_EQ(test::MenuText(shell), "打开(&O) [1]\n"
                           "----\n"
                           "se&ND tO [3]\n"
                           "属性(&R) [4]\n"
                           "----\n"
                           "Ormavel (&G) [100] checked bitmap 14x13\n"
                           "  创建自解密EXE(&X) [101]\n"
                           "----\n"
                           "删除(&D) [6]\n");

    // Help texts in both forms, cut at a character's boundary.
    struct Help {
        UINT type;
        // The buffer size in characters (bytes for the A form, UTF-16 units for the W form),
        // terminator included.
        UINT size;
        HRESULT result;
        // The exact bytes expected to be written; the byte after them must still hold the fill
        // value.
        std::string bytes;
    };
    std::string cp936;
    // In CP936 each of these Chinese characters takes two bytes, so with a size of 4 only one
    // character fits: 2 bytes plus the zero, because the next character would need bytes 3 and 4
    // and leave no room for the terminator.
    ASSERT_TRUE(Text::Cp936FromUtf8("创建自解密EXE文件", cp936).IsntError());
    const std::u16string utf16 = u"创建自解密EXE文件";
    const auto wide = [](std::u16string_view units) {
        // The expected W-form bytes are the units in memory order followed by a two-byte zero
        // terminator.
        return std::string(reinterpret_cast<const char*>(units.data()), units.size() * 2) + std::string(2, '\0');
    };
    const Help helps[] = {
        {GCS_HELPTEXTA, 0, E_FAIL, ""},
        {GCS_HELPTEXTA, 1, S_OK, std::string(1, '\0')},
        {GCS_HELPTEXTA, 4, S_OK, cp936.substr(0, 2) + '\0'},
        {GCS_HELPTEXTA, static_cast<UINT>(cp936.size() + 1), S_OK, cp936 + '\0'},
        {GCS_HELPTEXTW, 0, E_FAIL, ""},
        {GCS_HELPTEXTW, 1, S_OK, wide(u"")},
        {GCS_HELPTEXTW, 3, S_OK, wide(utf16.substr(0, 2))},
        {GCS_HELPTEXTW, static_cast<UINT>(utf16.size() + 1), S_OK, wide(utf16)},
        {GCS_VERBA, 64, E_NOTIMPL, ""},
        {GCS_VALIDATEW, 64, E_NOTIMPL, ""},
        {9, 64, E_FAIL, ""},
    };
    for (const Help& h : helps) {
        char buffer[64];
        // The 0x7F fill shows any byte written past the expected text or terminator.
        std::memset(buffer, 0x7F, sizeof buffer);
        // Offset 1 is the popup's item (id 101 minus the first id, 100); a size of 0 fails without
        // writing anything.
        EXPECT_EQ(menu->GetCommandString(1, h.type, nullptr, buffer, h.size), h.result) << h.type << "/" << h.size;
        EXPECT_EQ(std::string(buffer, h.bytes.size()), h.bytes) << h.type << "/" << h.size;
        EXPECT_EQ(buffer[h.bytes.size()], 0x7F) << "written past " << h.bytes.size();
    }
    char buffer[16];
    // Offset 2 lies beyond the two ids the menu used, so no help text is given for it.
    EXPECT_EQ(menu->GetCommandString(2, GCS_HELPTEXTA, nullptr, buffer, sizeof buffer), E_FAIL);

    // Commands: a verb text fails, an id outside every menu fails.
    CMINVOKECOMMANDINFO invoke{};
    invoke.cbSize = sizeof invoke;
    invoke.lpVerb = "open";
    EXPECT_EQ(menu->InvokeCommand(&invoke), E_FAIL);
    // Small integers passed in lpVerb are id offsets; a verb string and offset 2 are both refused,
    // and only offset 1 runs the archive command.
    invoke.lpVerb = reinterpret_cast<LPCSTR>(uintptr_t{2});
    EXPECT_EQ(menu->InvokeCommand(&invoke), E_FAIL);
    invoke.lpVerb = reinterpret_cast<LPCSTR>(uintptr_t{1});
    EXPECT_EQ(menu->InvokeCommand(&invoke), S_OK);
    EXPECT_EQ(ran, std::vector<std::string>{"Z:\\tmp\\b.qvt|2"});
    DestroyMenu(shell);
}

TEST_F(ShellExtModuleTest, NothingIsAddedWhenTheShellAllowsNoneOrTooFewIds)
{
    CComPtr<IShellExtInit> init;
    // Built without seams, so the default behaviour is tested here.
    ASSERT_EQ(Com::CreateObject<TCoQvtShellExtImpl>(nullptr, IID_IShellExtInit, init.OutVoid()), S_OK);
    CComPtr<IContextMenu> menu;
    ASSERT_EQ(init->QueryInterface(IID_IContextMenu, menu.OutVoid()), S_OK);
    CComPtr<IDataObject> data;
    ASSERT_EQ(Com::CreateDropDataObject({"Z:\\tmp\\a.txt"}, false, data.Out()), S_OK);
    ASSERT_EQ(init->Initialize(nullptr, data.Get(), nullptr), S_OK);
    struct Case {
        const char* name;
        UINT first;
        UINT last;
        UINT flags;
        HRESULT result;
    };
    // Menus are added only when the flags are CMF_NORMAL or include CMF_EXPLORE, and only when
    // first to last spans at least two ids; 10..10 and 12..11 fail that test, while 10..11 just
    // passes it.
    const Case cases[] = {
        {"default only", 10, 100, CMF_DEFAULTONLY, 0},
        {"other low flags", 10, 100, 0x8, 0},
        {"explore", 10, 100, CMF_DEFAULTONLY | CMF_EXPLORE, 2},
        {"no id after the product's", 10, 10, CMF_NORMAL, 0},
        {"exactly two ids", 10, 11, CMF_NORMAL, 2},
        {"first after last", 12, 11, CMF_NORMAL, 0},
    };
    for (const Case& c : cases) {
        const HMENU shell = ShellMenu({"A"});
        EXPECT_EQ(menu->QueryContextMenu(shell, 0, c.first, c.last, c.flags), c.result) << c.name;
        // Without an anchor or a separator after the index: one is made.
        EXPECT_EQ(GetMenuItemCount(shell), c.result == 0 ? 1 : 4) << c.name;
        DestroyMenu(shell);
    }
}

} // namespace
} // namespace Qvt
