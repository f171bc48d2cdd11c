// The Win32 registry calls, ANSI forms, over the registry stand-in
// (Platform/Registry). Their texts are code page 936 bytes, so every size is
// the one Windows reports; a text the code page cannot hold fails with
// ERROR_NO_UNICODE_TRANSLATION (1113) either way, never becomes "?".
//
// Registry handles are a table of their own, apart from the kernel-object
// handles of Handles.h: the calls answer their error instead of setting the
// last error, handles close with RegCloseKey, and the predefined roots are
// fixed values outside any table. Handles are per process, usable from any
// thread, and never reused. A key deleted meanwhile, by this process or
// another, makes its handles answer ERROR_KEY_DELETED (1018).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Base/Win32Types.h"
#include "Platform/Registry/RegValue.h"
#include "Platform/Registry/RegistryTypes.h"
#include "Platform/Win32/ShareAccess.h"

namespace Qvt::Win32 {

struct SRegistryHandle; // never defined: an HKEY is a number
using HKEY = SRegistryHandle*;
using PHKEY = HKEY*;
using REGSAM = DWORD;

// The roots' handles: their 32-bit numbers widened with the sign, as
// Windows does. The calls also take the numbers widened without it.
inline HKEY PredefinedKey(uint32_t number)
{
    return reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<int32_t>(number)));
}
inline const HKEY HKEY_CLASSES_ROOT = PredefinedKey(0x80000000);
inline const HKEY HKEY_CURRENT_USER = PredefinedKey(0x80000001);
inline const HKEY HKEY_LOCAL_MACHINE = PredefinedKey(0x80000002);

using Registry::REG_BINARY;
using Registry::REG_DWORD;
using Registry::REG_DWORD_BIG_ENDIAN;
using Registry::REG_EXPAND_SZ;
using Registry::REG_LINK;
using Registry::REG_MULTI_SZ;
using Registry::REG_NONE;
using Registry::REG_QWORD;
using Registry::REG_SZ;

// Access rights. Asking for any right that writes (MAXIMUM_ALLOWED: all the
// hive grants) on a hive this process may not write answers
// ERROR_ACCESS_DENIED at the open.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
// DELETE is the standard right of ShareAccess.h.
inline constexpr REGSAM READ_CONTROL = 0x00020000;
inline constexpr REGSAM WRITE_DAC = 0x00040000;
inline constexpr REGSAM WRITE_OWNER = 0x00080000;
inline constexpr REGSAM MAXIMUM_ALLOWED = 0x02000000;
inline constexpr REGSAM KEY_READ = READ_CONTROL | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY;
inline constexpr REGSAM KEY_WRITE = READ_CONTROL | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
inline constexpr REGSAM KEY_EXECUTE = KEY_READ;
inline constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

// RegCreateKeyExA options and dispositions.
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_OPTION_VOLATILE = 1;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Creates the missing keys of the path (all volatile with
// REG_OPTION_VOLATILE; ERROR_CHILD_MUST_BE_VOLATILE for a stable key under a
// volatile one) and opens the last. An empty path opens hKey again; a path
// starting with a backslash is ERROR_BAD_PATHNAME (161).
LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                     REGSAM samDesired, const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult,
                     LPDWORD lpdwDisposition);
LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LONG RegCloseKey(HKEY hKey);

// Null or empty names are the default value. With a buffer that is too
// small: ERROR_MORE_DATA (234), the size needed in *lpcbData, the buffer
// untouched. Texts come back NUL-terminated.
LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, BYTE* lpData,
                      LPDWORD lpcbData);
// A REG_SZ or REG_EXPAND_SZ text ends at its first NUL; a REG_MULTI_SZ list
// at its first empty text. Over 16 MiB of data: ERROR_INVALID_PARAMETER.
LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                    DWORD cbData);
LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);

// Refuses a key with sub-keys (ERROR_ACCESS_DENIED). An empty path deletes
// hKey's own key.
LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);
// The key and everything below it; a null path empties hKey's key instead.
LONG RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey);

// Sub-keys in the registry's order (by upper-cased name, "10" before "2");
// ERROR_NO_MORE_ITEMS (259) past the last. *lpcchName: the buffer's size in
// bytes, on success the name's length; too small: ERROR_MORE_DATA and the
// size needed (with its NUL). Keys carry no class and no write time here:
// the class is empty and the time zero.
LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPSTR lpClass,
                   LPDWORD lpcchClass, FILETIME* lpftLastWriteTime);
LONG RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                      LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                      LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                      FILETIME* lpftLastWriteTime);

// The value conversions behind RegQueryValueExA and RegSetValueExA, between
// the stored form (UTF-8 texts, RegValue.h) and what the calls hand over
// (code page 936 texts with their NULs; other types as stored). Both answer
// ERROR_SUCCESS or the calls' error.
LONG AnsiValueFromStored(const Registry::SRegValue& stored, std::vector<uint8_t>& bytes);
LONG StoredValueFromAnsi(DWORD type, const BYTE* data, DWORD size, Registry::SRegValue& stored);

} // namespace Qvt::Win32
