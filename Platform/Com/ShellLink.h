// The shell's link object (CLSID_ShellLink): a shortcut loaded through
// IPersistFile and read through IShellLinkA. Linux has no shortcut format of
// the platform's: a ".LNK" path that is a symbolic link loads, and its
// target (in Windows form) is the link's path; any other file fails to
// load. The class is built into the runtime, as the shell's own library
// served it to every process.
#pragma once

#include "Platform/Com/Unknown.h"

// Part of the COM runtime library, one per process as the platform's was.
#pragma GCC visibility push(default)

namespace Qvt::Win32 {

inline constexpr CLSID CLSID_ShellLink{0x00021401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IShellLinkA{0x000214EE, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IPersistFile{0x0000010B, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

inline constexpr HRESULT STG_E_FILENOTFOUND = MakeHresult(0x80030002);

struct IShellLinkA : IUnknown {
    static constexpr const IID& kIid = IID_IShellLinkA;
    // The target, at most `size` - 1 bytes and a NUL (code page 936); S_FALSE
    // and an empty text for a link without one. `findData` is left alone.
    virtual HRESULT GetPath(LPSTR file, int size, void* findData, DWORD flags) = 0;
    virtual HRESULT GetIDList(void** list) = 0;
    virtual HRESULT SetIDList(const void* list) = 0;
    virtual HRESULT GetDescription(LPSTR name, int size) = 0;
    virtual HRESULT SetDescription(LPCSTR name) = 0;
    virtual HRESULT GetWorkingDirectory(LPSTR folder, int size) = 0;
    virtual HRESULT SetWorkingDirectory(LPCSTR folder) = 0;
    virtual HRESULT GetArguments(LPSTR arguments, int size) = 0;
    virtual HRESULT SetArguments(LPCSTR arguments) = 0;
    virtual HRESULT GetHotkey(WORD* hotkey) = 0;
    virtual HRESULT SetHotkey(WORD hotkey) = 0;
    virtual HRESULT GetShowCmd(int* show) = 0;
    virtual HRESULT SetShowCmd(int show) = 0;
    virtual HRESULT GetIconLocation(LPSTR path, int size, int* icon) = 0;
    virtual HRESULT SetIconLocation(LPCSTR path, int icon) = 0;
    virtual HRESULT SetRelativePath(LPCSTR path, DWORD reserved) = 0;
    virtual HRESULT Resolve(void* window, DWORD flags) = 0;
    virtual HRESULT SetPath(LPCSTR file) = 0;

protected:
    ~IShellLinkA() = default;
};

struct IPersistFile : IUnknown {
    static constexpr const IID& kIid = IID_IPersistFile;
    virtual HRESULT GetClassID(CLSID* clsid) = 0;
    virtual HRESULT IsDirty() = 0;
    // `fileName` a Windows-form path (UTF-16).
    virtual HRESULT Load(const char16_t* fileName, DWORD mode) = 0;
    virtual HRESULT Save(const char16_t* fileName, BOOL remember) = 0;
    virtual HRESULT SaveCompleted(const char16_t* fileName) = 0;
    virtual HRESULT GetCurFile(char16_t** fileName) = 0;

protected:
    ~IPersistFile() = default;
};

} // namespace Qvt::Win32

namespace Qvt::Com {

// The class factory of CLSID_ShellLink, counted.
Win32::IClassFactory* ShellLinkClassFactory();

} // namespace Qvt::Com

#pragma GCC visibility pop
