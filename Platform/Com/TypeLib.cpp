/*
 * Reads a type library descriptor from a module's resources into a read-only ITypeLib, and writes
 * a library's registration under HKEY_CLASSES_ROOT. LoadTypeLibFromResource finds the resource,
 * parses its text with ParseDescriptor into an SDescriptor and moves that into a CTypeLib, which
 * answers from it unchanged. RegisterTypeLib reads only through GetLibAttr, ReleaseTLibAttr and
 * GetDocumentation, then writes each value through SetText, which stores it in code page 936.
 */
#include "Platform/Com/TypeLib.h"

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Com/Guid.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Win32/RegistryApi.h"
#include "Platform/Win32/ResourceApi.h"

namespace Qvt::Win32 {
namespace {

using Com::CObject;

struct SCoclass {
    std::string name;
    CLSID clsid;
    std::string helpString;
};

struct SDescriptor {
    std::string name;
    TLIBATTR attributes{};
    std::string helpString;
    std::vector<SCoclass> coclasses;
};

// Splits each line at its first space into key and value, and skips empty lines. A later line with
// the same key overwrites the earlier one, except coclass lines, which add up in order. Unknown
// keys refuse the descriptor, while importlib lines are accepted and ignored.
bool ParseDescriptor(const std::string& text, SDescriptor& descriptor)
{
    std::istringstream lines(text);
    bool named = false;
    bool identified = false;
    bool versioned = false;
    for (std::string line; std::getline(lines, line);) {
        const size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? std::string() : line.substr(space + 1);
        // A "library" line with no name falls through to the last branch and fails the whole
        // parse.
        if (key == "library" && !value.empty()) {
            descriptor.name = value;
            named = true;
        } else if (key == "uuid") {
            const std::optional<GUID> guid = Com::GuidFromString(value);
            if (!guid)
                return false;
            descriptor.attributes.guid = *guid;
            identified = true;
        } else if (key == "version") {
            unsigned major = 0;
            unsigned minor = 0;
            char end = 0;
            // sscanf returns 2 only when nothing follows the minor number. "1.0" gives 2, while
            // "1.0b" gives 3 and "1" gives 1, and both of those are refused. Each part must fit a
            // WORD.
            if (std::sscanf(value.c_str(), "%u.%u%c", &major, &minor, &end) != 2 || major > 0xFFFF ||
                minor > 0xFFFF)
                return false;
            descriptor.attributes.wMajorVerNum = static_cast<WORD>(major);
            descriptor.attributes.wMinorVerNum = static_cast<WORD>(minor);
            versioned = true;
        } else if (key == "lcid") {
            descriptor.attributes.lcid = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 16));
        } else if (key == "helpstring") {
            descriptor.helpString = value;
        } else if (key == "coclass") {
            // name {CLSID} help string
            const size_t first = value.find(' ');
            // The value must hold the name, one space and a 38-character braced GUID. For a
            // 13-character name, first is 13, the GUID is read from offset 14, and the size must
            // be at least 52.
            if (first == std::string::npos || value.size() < first + 39)
                return false;
            const std::optional<GUID> clsid = Com::GuidFromString(value.substr(first + 1, 38));
            if (!clsid)
                return false;
            // The help string starts after the space that follows the closing brace; with nothing
            // past that space it is empty.
            const std::string help = value.size() > first + 40 ? value.substr(first + 40) : std::string();
            descriptor.coclasses.push_back({value.substr(0, first), *clsid, help});
        } else if (key != "importlib" && !key.empty()) {
            return false;
        }
    }
    // The library, uuid and version lines are each required; lcid, helpstring and coclass lines
    // are optional, and a missing lcid stays 0.
    return named && identified && versioned;
}

// Falls back to a zero-length BSTR when AllocBstrFromUtf8 returns null, so an output that is asked
// for gets a text rather than null.
BSTR Bstr(const std::string& utf8)
{
    BSTR text = Com::AllocBstrFromUtf8(utf8);
    return text ? text : SysAllocStringLen(nullptr, 0);
}

class CTypeLib final : public CObject<ITypeLib> {
public:
    CTypeLib(IUnknown* outer, SDescriptor descriptor) : CObject(outer), mDescriptor(std::move(descriptor)) {}

    UINT GetTypeInfoCount() override { return static_cast<UINT>(mDescriptor.coclasses.size()); }
    HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) override
    {
        if (index >= mDescriptor.coclasses.size())
            return TYPE_E_ELEMENTNOTFOUND;
        *kind = TKIND_COCLASS;
        return S_OK;
    }
    HRESULT GetTypeGuid(UINT index, GUID* guid) override
    {
        if (index >= mDescriptor.coclasses.size())
            return TYPE_E_ELEMENTNOTFOUND;
        *guid = mDescriptor.coclasses[index].clsid;
        return S_OK;
    }
    // Hands out a heap copy that the caller gives back through ReleaseTLibAttr, which deletes it.
    HRESULT GetLibAttr(TLIBATTR** attributes) override
    {
        *attributes = new TLIBATTR(mDescriptor.attributes);
        return S_OK;
    }
    void ReleaseTLibAttr(TLIBATTR* attributes) override { delete attributes; }
    HRESULT GetDocumentation(int index, BSTR* name, BSTR* docString, DWORD* helpContext, BSTR* helpFile) override
    {
        // Any negative index documents the library itself, not only -1. A non-negative index past
        // the last coclass fails before any output is written. The help file is null and the help
        // context 0.
        if (index >= 0 && static_cast<size_t>(index) >= mDescriptor.coclasses.size())
            return TYPE_E_ELEMENTNOTFOUND;
        const bool library = index < 0;
        if (name)
            *name = Bstr(library ? mDescriptor.name : mDescriptor.coclasses[index].name);
        if (docString)
            *docString = Bstr(library ? mDescriptor.helpString : mDescriptor.coclasses[index].helpString);
        if (helpContext)
            *helpContext = 0;
        if (helpFile)
            *helpFile = nullptr;
        return S_OK;
    }

private:
    const SDescriptor mDescriptor;
};

// Writes one REG_SZ value under HKEY_CLASSES_ROOT, creating the key path as needed; a null
// valueName sets the key's default value. Text that code page 936 cannot hold fails before the
// registry is touched.
bool SetText(const std::string& keyName, const char* valueName, const std::string& utf8)
{
    std::string stored;
    if (Text::Cp936FromUtf8(utf8, stored).IsError())
        return false;
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, keyName.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != 0)
        return false;
    const LONG error = RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(stored.c_str()),
                                      static_cast<DWORD>(stored.size() + 1));
    RegCloseKey(key);
    return error == 0;
}

} // namespace

HRESULT LoadTypeLibFromResource(HMODULE module, WORD id, ITypeLib** library)
{
    if (library == nullptr)
        return E_POINTER;
    *library = nullptr;
    const HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(kRtTypeLib));
    if (resource == nullptr)
        return TYPE_E_CANTLOADLIBRARY;
    const auto* data = static_cast<const char*>(LockResource(LoadResource(module, resource)));
    SDescriptor descriptor;
    // The resource is copied by its size into a std::string, so the text needs no terminator.
    if (data == nullptr || !ParseDescriptor(std::string(data, SizeofResource(module, resource)), descriptor))
        return TYPE_E_CANTLOADLIBRARY;
    return Com::CreateObject<CTypeLib>(nullptr, IID_ITypeLib, reinterpret_cast<void**>(library),
                                       std::move(descriptor));
}

HRESULT RegisterTypeLib(ITypeLib* library, LPCSTR fullPath, LPCSTR helpDir)
{
    if (library == nullptr || fullPath == nullptr)
        return E_INVALIDARG;
    TLIBATTR* attributes = nullptr;
    if (const HRESULT result = library->GetLibAttr(&attributes); FAILED(result))
        return result;
    char version[16];
    char lcid[16];
    // With version 1.0 and lcid 0x409 these give "1.0" and "409", so the key becomes
    // TypeLib\{LIBID}\1.0 and the path goes under TypeLib\{LIBID}\1.0\409\win32.
    std::snprintf(version, sizeof version, "%u.%u", attributes->wMajorVerNum, attributes->wMinorVerNum);
    std::snprintf(lcid, sizeof lcid, "%x", attributes->lcid);
    const std::string key = "TypeLib\\" + Com::GuidToString(attributes->guid) + "\\" + version;
    library->ReleaseTLibAttr(attributes);

    Com::CBstr help;
    library->GetDocumentation(-1, nullptr, help.Out(), nullptr, nullptr);
    std::string helpText;
    Com::Utf8FromUtf16(help.View(), helpText);
    std::string path;
    std::string folder;
    if (Text::Utf8FromCp936(fullPath, path).IsError())
        return E_INVALIDARG;
    if (helpDir != nullptr) {
        if (Text::Utf8FromCp936(helpDir, folder).IsError())
            return E_INVALIDARG;
    } else {
        // Without helpDir, the folder is the path up to its last backslash. "C:\Qvt\ext.dll" gives
        // "C:\Qvt", and a path with no backslash gives an empty folder.
        folder = path.substr(0, path.find_last_of('\\') == std::string::npos ? 0 : path.find_last_of('\\'));
    }
    // The writes stop at the first failure; keys already written stay in the registry.
    const bool written = SetText(key, nullptr, helpText) && SetText(key + "\\" + lcid + "\\win32", nullptr, path) &&
                         SetText(key + "\\FLAGS", nullptr, "0") && SetText(key + "\\HELPDIR", nullptr, folder);
    return written ? S_OK : TYPE_E_REGISTRYACCESS;
}

} // namespace Qvt::Win32
