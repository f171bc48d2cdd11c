// What a shell hands its extensions: drop lists read back through
// DragQueryFileA (wide and ANSI, cut to every buffer size that matters, and
// malformed blocks answering no paths), shortcuts resolved through the
// shell's link object, and a type library loaded from a module's resources
// and registered.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Base/LittleEndian.h"
#include "Platform/Com/Activation.h"
#include "Platform/Com/DataObject.h"
#include "Platform/Com/Guid.h"
#include "Platform/Com/ShellLink.h"
#include "Platform/Com/TypeLib.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Text/WindowsPath.h"
#include "Platform/Win32/RegistryApi.h"
#include "Platform/Win32/ResourceApi.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::Com {
namespace {

using namespace Qvt::Win32;

// Converts an expected path into the ANSI bytes DragQueryFileA returns; a failed conversion is
// recorded but still returns whatever text holds.
std::string Cp936(const std::string& utf8)
{
    std::string text;
    EXPECT_TRUE(Text::Cp936FromUtf8(utf8, text).IsntError());
    return text;
}

TEST(ShellSupportTest, DropListsReadBackAsAnsiPaths)
{
    const std::vector<std::string> paths = {"C:\\镜像\\a.qvt", "E:\\"};
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "wide" : "ANSI");
        CComPtr<IDataObject> object;
        ASSERT_EQ(CreateDropDataObject(paths, wide, object.Out()), S_OK);
        FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM medium{};
        ASSERT_EQ(object->GetData(&format, &medium), S_OK);
        const HDROP drop = medium.hGlobal;
        // An index of 0xFFFFFFFF asks for the number of paths.
        EXPECT_EQ(DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0), 2u);
        const std::string first = Cp936(paths[0]);
        // A null buffer asks for the length without the terminator.
        EXPECT_EQ(DragQueryFileA(drop, 0, nullptr, 0), first.size());
        char buffer[260];
        EXPECT_EQ(DragQueryFileA(drop, 0, buffer, sizeof buffer), first.size());
        EXPECT_EQ(buffer, first);
        // A 3-byte buffer holds two characters plus the terminator, so "E:\" is cut to "E:" and
        // the call returns 2.
        EXPECT_EQ(DragQueryFileA(drop, 1, buffer, 3), 2u);
        EXPECT_STREQ(buffer, "E:");
        // An index past the last path answers 0.
        EXPECT_EQ(DragQueryFileA(drop, 2, buffer, sizeof buffer), 0u);
        ReleaseStgMedium(&medium);
        // ReleaseStgMedium frees the block and clears the handle.
        EXPECT_EQ(medium.hGlobal, nullptr);

        // A format other than CF_HDROP is refused.
        format.cfFormat = 1;
        EXPECT_EQ(object->GetData(&format, &medium), DV_E_FORMATETC);
    }
}

TEST(ShellSupportTest, MalformedDropListsHoldNoPaths)
{
    struct Case {
        const char* name;
        std::string bytes; // after the header
        uint32_t offset;
        bool wide;
        UINT count;
    };
    // A list missing its final empty path or a path's terminator counts 0, as does an offset
    // outside the block or inside the header. A wide list ending in half a unit counts 0. A lone
    // surrogate is counted, but its path reads back with length 0.
    const Case cases[] = {
        {"well formed", std::string("a\0b\0\0", 5), 20, false, 2},
        {"empty list", std::string("\0", 1), 20, false, 0},
        {"no end of list", std::string("a\0b\0", 4), 20, false, 0},
        {"no end of path", std::string("ab", 2), 20, false, 0},
        {"offset past the block", std::string("a\0\0", 3), 4000, false, 0},
        {"offset inside the header", std::string("a\0\0", 3), 4, false, 0},
        {"wide half unit at the end", std::string("a\0\0", 3), 20, true, 0},
        {"wide lone surrogate: counted, read as empty", std::string("\x00\xD8\0\0\0\0", 6), 20, true, 1},
    };
    for (const Case& c : cases) {
        // GHND memory starts zeroed, so the header fields not stored below read as 0.
        const HGLOBAL block = GlobalAlloc(GHND, kDropFilesHeaderSize + c.bytes.size());
        auto* bytes = static_cast<uint8_t*>(GlobalLock(block));
        // The list's offset sits at the start of the header.
        StoreLE32(bytes, c.offset);
        StoreLE32(bytes + kDropFilesWideOffset, c.wide ? 1 : 0);
        std::memcpy(bytes + kDropFilesHeaderSize, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(DragQueryFileA(block, 0xFFFFFFFF, nullptr, 0), c.count) << c.name;
        if (c.wide) {
            // For the wide cases, the first path must report length 0.
            EXPECT_EQ(DragQueryFileA(block, 0, nullptr, 0), 0u) << c.name;
        }
        GlobalFree(block);
    }
    const HGLOBAL tiny = GlobalAlloc(GHND, 8);
    // A block of only 8 bytes answers no paths.
    EXPECT_EQ(DragQueryFileA(tiny, 0xFFFFFFFF, nullptr, 0), 0u);
    GlobalFree(tiny);
}

TEST(ShellSupportTest, ShortcutsThatAreSymbolicLinksResolveToTheirTarget)
{
    const std::string root = test::StateRootPath();
    std::ofstream(root + "/a.qvt") << "x";
    // A plain file that merely has a .lnk name must not load as a shortcut.
    std::ofstream(root + "/plain.lnk") << "not a link";
    // A relative link, so resolving it has to work from the link's own folder.
    ASSERT_EQ(::symlink("a.qvt", (root + "/image.lnk").c_str()), 0);
    std::string target;
    // GetPath must answer this Windows form of the target.
    ASSERT_TRUE(Text::WindowsPathFromHost(root + "/a.qvt", target).IsntError());

    // Load takes a wide path, so the host path goes to a Windows path in CP936, then to UTF-8,
    // then to UTF-16.
    const auto windows = [&](const std::string& name) {
        std::string path;
        std::string utf8;
        std::u16string utf16;
        EXPECT_TRUE(Text::WindowsPathFromHost(root + "/" + name, path).IsntError());
        EXPECT_TRUE(Text::Utf8FromCp936(path, utf8).IsntError());
        Utf16FromUtf8(utf8, utf16);
        return utf16;
    };
    struct Case {
        const char* name;
        bool loads;
    };
    for (const Case& c : {Case{"image.lnk", true}, Case{"plain.lnk", false}, Case{"missing.lnk", false}}) {
        CComPtr<IShellLinkA> link;
        ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA, link.OutVoid()),
                  S_OK);
        CComPtr<IPersistFile> file;
        ASSERT_EQ(link->QueryInterface(IID_IPersistFile, file.OutVoid()), S_OK);
        EXPECT_EQ(SUCCEEDED(file->Load(windows(c.name).c_str(), 0)), c.loads) << c.name;
        // Prefilled so the test sees that GetPath clears the buffer when there is no path.
        char path[260] = "?";
        // Without a loaded link, GetPath answers S_FALSE.
        EXPECT_EQ(link->GetPath(path, sizeof path, nullptr, 0), c.loads ? S_OK : S_FALSE) << c.name;
        EXPECT_EQ(path, c.loads ? target : "") << c.name;
    }
}

TEST(ShellSupportTest, TypeLibrariesLoadFromResourcesAndRegister)
{
    const char descriptor[] = "library Lib\nuuid {9EE9E354-7121-46A1-AA51-E4AA1E61D1CF}\nversion 1.2\nlcid 409\n"
                              "helpstring Lib 库\nimportlib stdole2.tlb\n"
                              "coclass CoThing {6758C1F6-8AEB-4B5C-8B95-E892A107978F} A thing\n";
    // Lacks the uuid line, so it must fail to load.
    const char broken[] = "library Lib\nversion 1.0\n";
    // The size drops the string's terminating zero; the descriptors get ids 1 and 2.
    const SResourceEntry entries[] = {{kRtTypeLib, 1, reinterpret_cast<const BYTE*>(descriptor), sizeof descriptor - 1},
                                      {kRtTypeLib, 2, reinterpret_cast<const BYTE*>(broken), sizeof broken - 1}};
    const SResourceModule module{kResourceModuleMagic, entries, 2};
    CComPtr<ITypeLib> library;
    EXPECT_EQ(LoadTypeLibFromResource(ResourceModuleHandle(module), 2, library.Out()), TYPE_E_CANTLOADLIBRARY);
    // An id with no resource fails the same way as a broken one.
    EXPECT_EQ(LoadTypeLibFromResource(ResourceModuleHandle(module), 3, library.Out()), TYPE_E_CANTLOADLIBRARY);
    ASSERT_EQ(LoadTypeLibFromResource(ResourceModuleHandle(module), 1, library.Out()), S_OK);

    TLIBATTR* attributes = nullptr;
    ASSERT_EQ(library->GetLibAttr(&attributes), S_OK);
    EXPECT_EQ(attributes->wMajorVerNum, 1);
    EXPECT_EQ(attributes->wMinorVerNum, 2);
    // The lcid line is read as hexadecimal: 409 becomes 0x409.
    EXPECT_EQ(attributes->lcid, 0x409u);
    library->ReleaseTLibAttr(attributes);
    ASSERT_EQ(library->GetTypeInfoCount(), 1u);
    GUID clsid{};
    ASSERT_EQ(library->GetTypeGuid(0, &clsid), S_OK);
    EXPECT_EQ(GuidToString(clsid), "{6758C1F6-8AEB-4B5C-8B95-E892A107978F}");
    CBstr name;
    CBstr help;
    ASSERT_EQ(library->GetDocumentation(0, name.Out(), help.Out(), nullptr, nullptr), S_OK);
    EXPECT_EQ(name.View(), u"CoThing");
    EXPECT_EQ(help.View(), u"A thing");
    // The library holds one type, so index 1 is not found.
    EXPECT_EQ(library->GetDocumentation(1, name.Out(), nullptr, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);

    ASSERT_EQ(RegisterTypeLib(library.Get(), "C:\\Program Files\\x.dll", nullptr), S_OK);
    // Reads a key's default value and converts it from CP936; an absent key shows as "(no key)",
    // so a mismatch names what was missing.
    const auto text = [](const char* key) {
        HKEY opened = nullptr;
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key, 0, KEY_READ, &opened) != 0)
            return std::string("(no key)");
        char value[256] = {};
        // One byte fewer than the buffer keeps a terminating zero from the zeroed buffer.
        DWORD size = sizeof value - 1;
        RegQueryValueExA(opened, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
        RegCloseKey(opened);
        std::string utf8;
        EXPECT_TRUE(Text::Utf8FromCp936(value, utf8).IsntError());
        return utf8;
    };
    const std::string key = "TypeLib\\{9EE9E354-7121-46A1-AA51-E4AA1E61D1CF}\\1.2";
    EXPECT_EQ(text(key.c_str()), "Lib 库");
    EXPECT_EQ(text((key + "\\409\\win32").c_str()), "C:\\Program Files\\x.dll");
    EXPECT_EQ(text((key + "\\FLAGS").c_str()), "0");
    // With no help folder given, HELPDIR is expected to be the folder of the module path.
    EXPECT_EQ(text((key + "\\HELPDIR").c_str()), "C:\\Program Files");
}

} // namespace
} // namespace Qvt::Com
