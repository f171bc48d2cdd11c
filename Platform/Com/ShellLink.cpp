/*
 * Implements a shell-link object that reports a target but stores nothing. Load reads the target
 * from a host symbolic link and keeps it in code page 936, Windows form. SetPath can also set it.
 * GetPath copies the stored target out. Every other link property answers E_NOTIMPL. Nothing is
 * ever saved.
 */
#include "Platform/Com/ShellLink.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "Platform/Com/Bstr.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Text/WindowsPath.h"

namespace Qvt::Com {
namespace {

using namespace Qvt::Win32;

// The target of a symbolic link at the host path `link`, as a Windows-form
// path in code page 936; empty when it has none.
std::string LinkTarget(const std::string& link)
{
    // lstat does not follow the link, so a plain file or a missing path gives an empty result.
    struct stat status {};
    if (::lstat(link.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
        return {};
    std::error_code error;
    std::filesystem::path target = std::filesystem::read_symlink(link, error);
    if (error)
        return {};
    // A relative target is taken from the link's own folder: link /h/a/l with target ../t becomes
    // /h/a/../t, which normalizes to /h/t.
    if (target.is_relative())
        target = std::filesystem::path(link).parent_path() / target;
    std::string stored;
    if (Text::WindowsPathFromHost(target.lexically_normal().string(), stored).IsError())
        return {};
    return stored;
}

class CShellLink final : public CObject<IShellLinkA, IPersistFile> {
public:
    explicit CShellLink(IUnknown* outer) : CObject(outer) {}

    HRESULT GetPath(LPSTR file, int size, void*, DWORD) override
    {
        if (file == nullptr || size <= 0)
            return E_INVALIDARG;
        // The target is cut to size-1 bytes and always terminated. For example, size 4 with target
        // C:\dir gives "C:\" plus the terminator.
        const size_t copied = std::min(mTarget.size(), static_cast<size_t>(size - 1));
        std::memcpy(file, mTarget.data(), copied);
        file[copied] = '\0';
        // An empty target still writes an empty string, but reports S_FALSE.
        return mTarget.empty() ? S_FALSE : S_OK;
    }
    HRESULT SetPath(LPCSTR file) override
    {
        if (file == nullptr)
            return E_INVALIDARG;
        // The text is stored as given, with no conversion or check that the path exists.
        mTarget = file;
        return S_OK;
    }
    HRESULT GetIDList(void**) override { return E_NOTIMPL; }
    HRESULT SetIDList(const void*) override { return E_NOTIMPL; }
    HRESULT GetDescription(LPSTR, int) override { return E_NOTIMPL; }
    HRESULT SetDescription(LPCSTR) override { return E_NOTIMPL; }
    HRESULT GetWorkingDirectory(LPSTR, int) override { return E_NOTIMPL; }
    HRESULT SetWorkingDirectory(LPCSTR) override { return E_NOTIMPL; }
    HRESULT GetArguments(LPSTR, int) override { return E_NOTIMPL; }
    HRESULT SetArguments(LPCSTR) override { return E_NOTIMPL; }
    HRESULT GetHotkey(WORD*) override { return E_NOTIMPL; }
    HRESULT SetHotkey(WORD) override { return E_NOTIMPL; }
    HRESULT GetShowCmd(int*) override { return E_NOTIMPL; }
    HRESULT SetShowCmd(int) override { return E_NOTIMPL; }
    HRESULT GetIconLocation(LPSTR, int, int*) override { return E_NOTIMPL; }
    HRESULT SetIconLocation(LPCSTR, int) override { return E_NOTIMPL; }
    HRESULT SetRelativePath(LPCSTR, DWORD) override { return E_NOTIMPL; }
    // Resolve changes nothing; the stored target is reported as it is.
    HRESULT Resolve(void*, DWORD) override { return S_OK; }

    HRESULT GetClassID(CLSID* clsid) override
    {
        if (clsid == nullptr)
            return E_POINTER;
        *clsid = CLSID_ShellLink;
        return S_OK;
    }
    // Nothing can be saved, so the object never counts as changed.
    HRESULT IsDirty() override { return S_FALSE; }
    HRESULT Load(const char16_t* fileName, DWORD) override
    {
        if (fileName == nullptr)
            return E_INVALIDARG;
        std::string windows;
        std::string stored;
        std::string host;
        // The name goes UTF-16 to UTF-8 to code page 936 to a host path. A failure at any step is
        // reported as STG_E_FILENOTFOUND.
        if (!Utf8FromUtf16(fileName, windows) || Text::Cp936FromUtf8(windows, stored).IsError() ||
            Text::HostPathFromWindows(stored, host).IsError())
            return STG_E_FILENOTFOUND;
        std::string target = LinkTarget(host);
        // A file that is not a link, or whose target can't be converted, fails here and leaves the
        // previous target unchanged.
        if (target.empty())
            return E_FAIL;
        mTarget = std::move(target);
        return S_OK;
    }
    HRESULT Save(const char16_t*, BOOL) override { return E_NOTIMPL; }
    HRESULT SaveCompleted(const char16_t*) override { return E_NOTIMPL; }
    HRESULT GetCurFile(char16_t**) override { return E_NOTIMPL; }

private:
    std::string mTarget; // code page 936, Windows form
};

} // namespace

IClassFactory* ShellLinkClassFactory()
{
    IClassFactory* factory = nullptr;
    // The factory is made without an outer object. The caller takes over the single reference it
    // is returned with, or gets nullptr if CreateObject sets no pointer.
    CreateObject<CClassFactory<CShellLink>>(nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    return factory;
}

} // namespace Qvt::Com
