/*
 * Serves the ANSI registry calls on top of Registry::CRegKey, whose names and text values are
 * UTF-8, converting them to and from code page 936 at every call. Opened keys live in one
 * process-wide table that hands out numeric HKEY values and keeps with each key the rights it was
 * granted. The three predefined roots are recognised by number, never stored, and opened afresh
 * for each call that reads or writes them directly. Every call answers a Win32 error code as its
 * LONG result, and each one wrapped in Guarded turns a failed allocation into
 * ERROR_NOT_ENOUGH_MEMORY.
 */
#include "Platform/Win32/RegistryApi.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "Base/Win32Error.h"
#include "Platform/Registry/RegKey.h"
#include "Platform/Text/Cp936.h"

namespace Qvt::Win32 {
namespace {

using Registry::CRegKey;
using Registry::ERegAccess;
using Registry::ERegRoot;
using Registry::ERegStatus;
using Registry::SRegValue;

// The registry calls answer their error instead of setting the last error, so every path ends by
// turning a code or a CRegKey status into LONG.
LONG Answer(uint32_t error)
{
    return static_cast<LONG>(error);
}

LONG Answer(ERegStatus status)
{
    return Answer(Registry::Win32ErrorFromRegStatus(status));
}

// Any one of these bits in the wanted rights makes a key open for writing; without them it opens
// read-only.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;

// ---------------------------------------------------------------------------
// The handle table

struct SOpenKey {
    CRegKey key;
    REGSAM rights;
};

// Maps handle numbers to opened keys under one mutex; callers get shared owners, so a key closed
// on another thread stays open until a call still using it ends.
class CRegistryHandles {
public:
    static CRegistryHandles& Instance()
    {
        static CRegistryHandles* const table = new CRegistryHandles; // outlives static destruction
        return *table;
    }

    HKEY Insert(std::shared_ptr<const SOpenKey> key)
    {
        std::lock_guard guard(mMutex);
        // Multiples of 4, never reused, never a root's number.
        do
            mNext += 4;
        while (PredefinedRoot(reinterpret_cast<HKEY>(mNext)));
        mKeys.emplace(mNext, std::move(key));
        return reinterpret_cast<HKEY>(mNext);
    }

    std::shared_ptr<const SOpenKey> Find(HKEY handle)
    {
        std::lock_guard guard(mMutex);
        const auto found = mKeys.find(reinterpret_cast<uintptr_t>(handle));
        return found == mKeys.end() ? nullptr : found->second;
    }

    bool Remove(HKEY handle)
    {
        // Declared before the guard so it is destroyed after the guard releases the mutex, and
        // closing the key never runs under the table's lock.
        std::shared_ptr<const SOpenKey> closing; // dies outside the lock
        std::lock_guard guard(mMutex);
        const auto found = mKeys.find(reinterpret_cast<uintptr_t>(handle));
        if (found == mKeys.end())
            return false;
        closing = std::move(found->second);
        mKeys.erase(found);
        return true;
    }

    static std::optional<ERegRoot> PredefinedRoot(HKEY handle)
    {
        // Accepts a root's number zero-extended or sign-extended from 32 bits: on a 64-bit build
        // both 0x80000001 and 0xFFFFFFFF80000001 read as CurrentUser, while 0x180000001 is
        // refused.
        const auto number = reinterpret_cast<uintptr_t>(handle);
        const auto low = static_cast<uint32_t>(number);
        if (number != low && number != static_cast<uintptr_t>(static_cast<intptr_t>(static_cast<int32_t>(low))))
            return std::nullopt;
        switch (low) {
        case 0x80000000: return ERegRoot::ClassesRoot;
        case 0x80000001: return ERegRoot::CurrentUser;
        case 0x80000002: return ERegRoot::LocalMachine;
        default: return std::nullopt;
        }
    }

private:
    std::mutex mMutex;
    std::unordered_map<uintptr_t, std::shared_ptr<const SOpenKey>> mKeys;
    uintptr_t mNext = 0x1000;
};

// The key behind a handle for one call that needs `rights`. A root is opened
// for the call, for writing when the rights include one that writes.
class CHandleKey {
public:
    // Rights are checked only for table handles: every wanted bit must be among the granted ones,
    // so a handle opened with KEY_READ asked for KEY_SET_VALUE gets ERROR_ACCESS_DENIED, and
    // wanted rights of 0 always pass.
    LONG Resolve(HKEY handle, REGSAM rights)
    {
        if (const std::optional<ERegRoot> root = CRegistryHandles::PredefinedRoot(handle)) {
            const ERegAccess access = rights & kWriteRights ? ERegAccess::ReadWrite : ERegAccess::Read;
            return Answer(CRegKey::Open(*root, "", access, mRootKey));
        }
        mOpen = CRegistryHandles::Instance().Find(handle);
        if (!mOpen)
            return Answer(ERROR_INVALID_HANDLE);
        if ((mOpen->rights & rights) != rights)
            return Answer(ERROR_ACCESS_DENIED);
        return Answer(ERROR_SUCCESS);
    }

    // Meaningful only after Resolve succeeded: a table handle's key, otherwise the root opened by
    // Resolve.
    const CRegKey& Key() const { return mOpen ? mOpen->key : mRootKey; }

    // Opens or creates below the handle's key; a root's paths go straight
    // from the root, which need not be opened for that.
    static LONG Below(HKEY handle, std::optional<ERegRoot>& root, std::shared_ptr<const SOpenKey>& open)
    {
        root = CRegistryHandles::PredefinedRoot(handle);
        if (root)
            return Answer(ERROR_SUCCESS);
        // No rights are checked here; the base key is only used as the parent of the path being
        // opened or created.
        open = CRegistryHandles::Instance().Find(handle);
        return Answer(open ? ERROR_SUCCESS : ERROR_INVALID_HANDLE);
    }

private:
    CRegKey mRootKey;
    std::shared_ptr<const SOpenKey> mOpen;
};

// ---------------------------------------------------------------------------
// Texts

LONG TextAnswer(const CErrorState& error)
{
    // An out-of-memory conversion keeps its meaning; any other conversion failure reads as
    // ERROR_NO_UNICODE_TRANSLATION.
    if (error.IsntError())
        return Answer(ERROR_SUCCESS);
    return Answer(error.ErrorCode() == eQvtError_OutOfMemory ? ERROR_NOT_ENOUGH_MEMORY : ERROR_NO_UNICODE_TRANSLATION);
}

LONG Utf8Of(std::string_view cp936, std::string& utf8)
{
    return TextAnswer(Text::Utf8FromCp936(cp936, utf8));
}

LONG Cp936Of(std::string_view utf8, std::string& cp936)
{
    return TextAnswer(Text::Cp936FromUtf8(utf8, cp936));
}

// A value name; null is the default value's.
LONG ValueName(LPCSTR name, std::string& utf8)
{
    return Utf8Of(name ? name : "", utf8);
}

// A path below a handle's key: relative, so a leading backslash is refused.
LONG SubKeyPath(LPCSTR path, std::string& utf8)
{
    // A null path becomes empty, which is how calls that take an optional sub-key reach the
    // handle's own key.
    if (path && path[0] == '\\')
        return Answer(ERROR_BAD_PATHNAME);
    return Utf8Of(path ? path : "", utf8);
}

void AppendWithNul(std::vector<uint8_t>& bytes, std::string_view text)
{
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
}

// The size a name takes in code page 936, without its NUL; for a name the
// code page cannot hold, its UTF-8 size, which is never smaller.
DWORD AnsiLength(std::string_view utf8)
{
    std::string cp936;
    // A conversion failure answers the UTF-8 size instead, so the maximum lengths of
    // RegQueryInfoKeyA still count a name the code page cannot hold.
    return static_cast<DWORD>(Cp936Of(utf8, cp936) == 0 ? cp936.size() : utf8.size());
}

// Writes an empty class name; keys have none here.
LONG EmptyClass(LPSTR lpClass, LPDWORD lpcchClass)
{
    // No class buffer means nothing to write; with one, a capacity of 0 is answered with 1 and
    // ERROR_MORE_DATA, and success reports 0 characters, the NUL not counted.
    if (lpClass == nullptr)
        return Answer(ERROR_SUCCESS);
    if (lpcchClass == nullptr)
        return Answer(ERROR_INVALID_PARAMETER);
    if (*lpcchClass < 1) {
        *lpcchClass = 1;
        return Answer(ERROR_MORE_DATA);
    }
    lpClass[0] = '\0';
    *lpcchClass = 0;
    return Answer(ERROR_SUCCESS);
}

// Runs a call, turning a failed allocation into its error.
template <class F>
LONG Guarded(F&& call)
{
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return Answer(ERROR_NOT_ENOUGH_MEMORY);
    }
}

// Stores the key together with the rights actually granted, which later calls check against in
// CHandleKey::Resolve.
LONG Insert(CRegKey&& key, REGSAM rights, PHKEY phkResult)
{
    *phkResult =
        CRegistryHandles::Instance().Insert(std::make_shared<const SOpenKey>(SOpenKey{std::move(key), rights}));
    return Answer(ERROR_SUCCESS);
}

} // namespace

// ---------------------------------------------------------------------------
// Value conversions

LONG AnsiValueFromStored(const SRegValue& stored, std::vector<uint8_t>& bytes)
{
    bytes.clear();
    std::string cp936;
    if (stored.type == REG_SZ || stored.type == REG_EXPAND_SZ) {
        std::string_view text;
        if (!Registry::DecodeText(stored, text))
            return Answer(ERROR_NO_UNICODE_TRANSLATION);
        if (const LONG error = Cp936Of(text, cp936))
            return error;
        // The converted text gets one NUL, so "ab" becomes three bytes.
        AppendWithNul(bytes, cp936);
    } else if (stored.type == REG_MULTI_SZ) {
        std::vector<std::string> texts;
        if (!Registry::DecodeMultiString(stored, texts))
            return Answer(ERROR_NO_UNICODE_TRANSLATION);
        for (const std::string& text : texts) {
            if (const LONG error = Cp936Of(text, cp936))
                return error;
            AppendWithNul(bytes, cp936);
        }
        // Each string ends with its NUL and the list with one more: ["a", "b"] becomes 'a', 0,
        // 'b', 0, 0, five bytes, and an empty list a single 0.
        bytes.push_back(0);
    } else {
        // Any other type goes back byte for byte, with no conversion.
        bytes = stored.data;
    }
    return Answer(ERROR_SUCCESS);
}

LONG StoredValueFromAnsi(DWORD type, const BYTE* data, DWORD size, SRegValue& stored)
{
    // Null data is read as empty whatever the size says.
    const std::string_view given(reinterpret_cast<const char*>(data), data ? size : 0);
    std::string utf8;
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        // The text ends at the first NUL, or at the given size when it has none.
        if (const LONG error = Utf8Of(given.substr(0, given.find('\0')), utf8))
            return error;
        return Answer(Registry::MakeTextValue(utf8, type, stored));
    }
    if (type == REG_MULTI_SZ) {
        std::vector<std::string> texts;
        // Strings are read until an empty one (the double NUL) or the end of the data: "a\0b\0\0"
        // gives ["a", "b"], and data without its final NUL still gives its last string.
        for (std::string_view rest = given; !rest.empty() && rest.front() != '\0';) {
            const size_t end = std::min(rest.find('\0'), rest.size());
            if (const LONG error = Utf8Of(rest.substr(0, end), utf8))
                return error;
            texts.push_back(std::move(utf8));
            // The min keeps the cut within the view when the last string has no NUL after it.
            rest.remove_prefix(std::min(end + 1, rest.size()));
        }
        return Answer(Registry::MakeMultiStringValue(texts, stored));
    }
    stored.type = type;
    stored.data.assign(given.begin(), given.end());
    return Answer(ERROR_SUCCESS);
}

// ---------------------------------------------------------------------------
// The calls

LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD dwOptions, REGSAM samDesired,
                     const SECURITY_ATTRIBUTES*, PHKEY phkResult, LPDWORD lpdwDisposition)
{
    return Guarded([&]() -> LONG {
        // REG_OPTION_VOLATILE is the only option taken; any other bit is refused.
        if (phkResult == nullptr || lpSubKey == nullptr || (dwOptions & ~REG_OPTION_VOLATILE) != 0)
            return Answer(ERROR_INVALID_PARAMETER);
        *phkResult = nullptr;
        std::string path;
        if (const LONG error = SubKeyPath(lpSubKey, path))
            return error;
        std::optional<ERegRoot> root;
        std::shared_ptr<const SOpenKey> base;
        if (const LONG error = CHandleKey::Below(hKey, root, base))
            return error;

        Registry::SRegCreateOptions options{.isVolatile = (dwOptions & REG_OPTION_VOLATILE) != 0};
        // The lambda reads the current rights each time, so the retry below opens read-only.
        REGSAM rights = samDesired;
        auto create = [&](CRegKey& key, Registry::ERegDisposition& disposition) {
            options.access = rights & kWriteRights ? ERegAccess::ReadWrite : ERegAccess::Read;
            return root ? CRegKey::Create(*root, path, options, key, &disposition)
                        : base->key.CreateSubKey(path, options, key, &disposition);
        };
        CRegKey key;
        Registry::ERegDisposition disposition{};
        // MAXIMUM_ALLOWED first asks for every right and, only when that is denied, falls back to
        // KEY_READ; the handle records whichever was granted.
        if (samDesired & MAXIMUM_ALLOWED)
            rights = KEY_ALL_ACCESS;
        ERegStatus status = create(key, disposition);
        if (status == ERegStatus::AccessDenied && (samDesired & MAXIMUM_ALLOWED)) {
            rights = KEY_READ;
            status = create(key, disposition);
        }
        if (status != ERegStatus::Success)
            return Answer(status);
        // The disposition is written only on success; before then only *phkResult was reset to
        // null.
        if (lpdwDisposition)
            *lpdwDisposition = disposition == Registry::ERegDisposition::CreatedNew ? REG_CREATED_NEW_KEY
                                                                                   : REG_OPENED_EXISTING_KEY;
        return Insert(std::move(key), rights, phkResult);
    });
}

LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult)
{
    return Guarded([&]() -> LONG {
        if (phkResult == nullptr)
            return Answer(ERROR_INVALID_PARAMETER);
        *phkResult = nullptr;
        std::string path;
        if (const LONG error = SubKeyPath(lpSubKey, path))
            return error;
        std::optional<ERegRoot> root;
        std::shared_ptr<const SOpenKey> base;
        if (const LONG error = CHandleKey::Below(hKey, root, base))
            return error;

        // The same MAXIMUM_ALLOWED fallback as in RegCreateKeyExA: KEY_ALL_ACCESS first, KEY_READ
        // after a denial.
        REGSAM rights = samDesired & MAXIMUM_ALLOWED ? KEY_ALL_ACCESS : samDesired;
        auto open = [&](CRegKey& key) {
            const ERegAccess access = rights & kWriteRights ? ERegAccess::ReadWrite : ERegAccess::Read;
            return root ? CRegKey::Open(*root, path, access, key) : base->key.OpenSubKey(path, access, key);
        };
        CRegKey key;
        ERegStatus status = open(key);
        if (status == ERegStatus::AccessDenied && (samDesired & MAXIMUM_ALLOWED)) {
            rights = KEY_READ;
            status = open(key);
        }
        return status == ERegStatus::Success ? Insert(std::move(key), rights, phkResult) : Answer(status);
    });
}

LONG RegCloseKey(HKEY hKey)
{
    // Closing a predefined root succeeds and changes nothing, since roots are never in the table.
    if (CRegistryHandles::PredefinedRoot(hKey))
        return Answer(ERROR_SUCCESS);
    return Answer(CRegistryHandles::Instance().Remove(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE);
}

LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, BYTE* lpData,
                      LPDWORD lpcbData)
{
    return Guarded([&]() -> LONG {
        // Data without a size is refused; a size without data asks only for the size.
        if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr))
            return Answer(ERROR_INVALID_PARAMETER);
        CHandleKey handle;
        if (const LONG error = handle.Resolve(hKey, KEY_QUERY_VALUE))
            return error;
        std::string name;
        if (const LONG error = ValueName(lpValueName, name))
            return error;
        SRegValue stored;
        if (const ERegStatus status = handle.Key().QueryValue(name, stored); status != ERegStatus::Success)
            return Answer(status);
        std::vector<uint8_t> bytes;
        if (const LONG error = AnsiValueFromStored(stored, bytes))
            return error;
        // The type is written before any size check, so a caller told ERROR_MORE_DATA still learns
        // it.
        if (lpType)
            *lpType = stored.type;
        if (lpcbData == nullptr)
            return Answer(ERROR_SUCCESS);
        // Sizes count the converted bytes with their NULs, so a REG_SZ reading "ab" needs 3; a
        // short buffer gets ERROR_MORE_DATA and the needed size, and nothing is copied.
        const auto needed = static_cast<DWORD>(bytes.size());
        if (lpData != nullptr) {
            if (*lpcbData < needed) {
                *lpcbData = needed;
                return Answer(ERROR_MORE_DATA);
            }
            std::copy(bytes.begin(), bytes.end(), lpData);
        }
        *lpcbData = needed;
        return Answer(ERROR_SUCCESS);
    });
}

LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData)
{
    return Guarded([&]() -> LONG {
        // Both checks come before the handle is resolved, so a bad buffer is reported even for a
        // closed handle.
        if (lpData == nullptr && cbData != 0)
            return Answer(ERROR_NOACCESS);
        if (cbData > Registry::kMaxValueSize)
            return Answer(ERROR_INVALID_PARAMETER);
        CHandleKey handle;
        if (const LONG error = handle.Resolve(hKey, KEY_SET_VALUE))
            return error;
        std::string name;
        if (const LONG error = ValueName(lpValueName, name))
            return error;
        SRegValue stored;
        if (const LONG error = StoredValueFromAnsi(dwType, lpData, cbData, stored))
            return error;
        return Answer(handle.Key().SetValue(name, stored));
    });
}

LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName)
{
    return Guarded([&]() -> LONG {
        CHandleKey handle;
        if (const LONG error = handle.Resolve(hKey, KEY_SET_VALUE))
            return error;
        std::string name;
        if (const LONG error = ValueName(lpValueName, name))
            return error;
        return Answer(handle.Key().DeleteValue(name));
    });
}

LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey)
{
    return Guarded([&]() -> LONG {
        if (lpSubKey == nullptr)
            return Answer(ERROR_INVALID_PARAMETER);
        std::string path;
        if (const LONG error = SubKeyPath(lpSubKey, path))
            return error;
        // The handle's own key needs the handle's right to delete; a key
        // below it only the hive's.
        CHandleKey handle;
        // With an empty path the handle's own key is deleted and DELETE is required; a key below
        // it is checked with rights 0, which any handle passes.
        if (const LONG error = handle.Resolve(hKey, path.empty() ? DELETE : 0))
            return error;
        return Answer(handle.Key().DeleteSubKey(path));
    });
}

LONG RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey)
{
    return Guarded([&]() -> LONG {
        std::string path;
        if (const LONG error = SubKeyPath(lpSubKey, path))
            return error;
        CHandleKey handle;
        // A null or empty sub-key clears the handle's own key, which needs all four rights; a path
        // below it needs none from the handle.
        const REGSAM rights = path.empty() ? DELETE | KEY_SET_VALUE | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS : 0;
        if (const LONG error = handle.Resolve(hKey, rights))
            return error;
        return Answer(handle.Key().DeleteTree(path));
    });
}

LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPSTR lpClass,
                   LPDWORD lpcchClass, FILETIME* lpftLastWriteTime)
{
    return Guarded([&]() -> LONG {
        if (lpName == nullptr || lpcchName == nullptr || lpReserved != nullptr ||
            (lpClass != nullptr && lpcchClass == nullptr))
            return Answer(ERROR_INVALID_PARAMETER);
        CHandleKey handle;
        if (const LONG error = handle.Resolve(hKey, KEY_ENUMERATE_SUB_KEYS))
            return error;
        std::string utf8, name;
        if (const ERegStatus status = handle.Key().SubKeyAt(dwIndex, utf8); status != ERegStatus::Success)
            return Answer(status);
        if (const LONG error = Cp936Of(utf8, name))
            return error;
        // Counted in code page 936 bytes with the NUL: a name "ab" needs 3, so a buffer of 2 gets
        // 3 back with ERROR_MORE_DATA, and one of 3 gets the name and 2.
        const auto needed = static_cast<DWORD>(name.size() + 1);
        if (*lpcchName < needed) {
            *lpcchName = needed;
            return Answer(ERROR_MORE_DATA);
        }
        // The class is checked only once the name fits, so neither buffer is written when either
        // is too small.
        if (const LONG error = EmptyClass(lpClass, lpcchClass))
            return error;
        std::memcpy(lpName, name.c_str(), needed);
        *lpcchName = needed - 1;
        // No write times are kept, so the time is always zero.
        if (lpftLastWriteTime)
            *lpftLastWriteTime = FILETIME{};
        return Answer(ERROR_SUCCESS);
    });
}

LONG RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                      LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                      LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                      FILETIME* lpftLastWriteTime)
{
    return Guarded([&]() -> LONG {
        if (lpReserved != nullptr)
            return Answer(ERROR_INVALID_PARAMETER);
        CHandleKey handle;
        if (const LONG error = handle.Resolve(hKey, KEY_QUERY_VALUE))
            return error;
        std::vector<std::string> subKeys;
        std::vector<Registry::SRegNamedValue> values;
        if (const ERegStatus status = handle.Key().ListContents(subKeys, values); status != ERegStatus::Success)
            return Answer(status);
        // The class is answered after the contents are listed, so a key that cannot be listed
        // leaves the class buffer unwritten.
        if (const LONG error = EmptyClass(lpClass, lpcchClass))
            return error;

        // Lengths are code page 936 byte counts without a NUL, and value sizes are those
        // RegQueryValueExA would answer.
        DWORD maxSubKey = 0, maxValueName = 0, maxValue = 0;
        for (const std::string& name : subKeys)
            maxSubKey = std::max(maxSubKey, AnsiLength(name));
        std::vector<uint8_t> bytes;
        for (const Registry::SRegNamedValue& value : values) {
            maxValueName = std::max(maxValueName, AnsiLength(value.name));
            // A value the code page cannot hold cannot be read; its stored
            // size stands in.
            const size_t size =
                AnsiValueFromStored(value.value, bytes) == 0 ? bytes.size() : value.value.data.size();
            maxValue = std::max(maxValue, static_cast<DWORD>(size));
        }
        if (lpcSubKeys)
            *lpcSubKeys = static_cast<DWORD>(subKeys.size());
        if (lpcbMaxSubKeyLen)
            *lpcbMaxSubKeyLen = maxSubKey;
        if (lpcbMaxClassLen)
            *lpcbMaxClassLen = 0;
        if (lpcValues)
            *lpcValues = static_cast<DWORD>(values.size());
        if (lpcbMaxValueNameLen)
            *lpcbMaxValueNameLen = maxValueName;
        if (lpcbMaxValueLen)
            *lpcbMaxValueLen = maxValue;
        // No class or security descriptor is kept, so both sizes are 0.
        if (lpcbSecurityDescriptor)
            *lpcbSecurityDescriptor = 0;
        if (lpftLastWriteTime)
            *lpftLastWriteTime = FILETIME{};
        return Answer(ERROR_SUCCESS);
    });
}

} // namespace Qvt::Win32
