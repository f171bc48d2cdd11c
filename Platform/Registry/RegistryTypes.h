// What every user of the registry stand-in shares: the hive roots, the value
// type numbers, and the one outcome set that the Win32 calls and the kernel
// stand-in translate into their own error numbers.
#pragma once

#include <cstdint>

namespace Qvt::Registry {

// The hives. HKEY_CLASSES_ROOT is a view of HKEY_LOCAL_MACHINE's
// "SOFTWARE\Classes"; the kernel's "\Registry\Machine" is HKEY_LOCAL_MACHINE.
enum class ERegRoot : uint8_t { ClassesRoot, CurrentUser, LocalMachine };

enum class ERegAccess : uint8_t { Read, ReadWrite };

// Value types, with the platform's numbers. Types not listed here are kept as
// raw bytes under their own number.
inline constexpr uint32_t REG_NONE = 0;
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_EXPAND_SZ = 2;
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4;
inline constexpr uint32_t REG_DWORD_BIG_ENDIAN = 5;
inline constexpr uint32_t REG_LINK = 6;
inline constexpr uint32_t REG_MULTI_SZ = 7;
inline constexpr uint32_t REG_QWORD = 11;

// Limits, in UTF-16 code units as the platform counts them.
inline constexpr uint32_t kMaxKeyNameLength = 255;
inline constexpr uint32_t kMaxValueNameLength = 16383;
inline constexpr uint32_t kMaxKeyDepth = 512;
inline constexpr uint32_t kMaxValueSize = 16 * 1024 * 1024;

enum class ERegStatus : uint8_t {
    Success,
    KeyNotFound,         // a key of the path does not exist
    ValueNotFound,       // the key has no value of that name
    WrongType,           // the value has another type, or its stored form is malformed
    ParentMissing,       // creating without parents, and the parent does not exist
    AccessDenied,        // write right on a read-only hive or handle; a hive of another user
    HasSubKeys,          // deleting a key that still has sub-keys
    ChildMustBeVolatile, // a stable key under a volatile one
    KeyDeleted,          // the handle's key was deleted (by this or another process)
    BadName,             // empty component, NUL, bad UTF-8, too long, too deep
    BadData,             // text that is not UTF-8, a NUL inside a text, an empty string in a list
    DataTooLarge,        // value data over kMaxValueSize
    NoMoreItems,         // enumeration past the last sub-key
    BadStore,            // the hive's file is not a store of this format, or is damaged
    IoFailure,           // the file system failed, or another writer held the hive 10 s
    OutOfMemory,
};

// A short English text for messages and test output.
const char* RegStatusText(ERegStatus status);

// The Win32 error the platform's registry calls answer for an outcome (the
// system word of an error pair in user mode).
uint32_t Win32ErrorFromRegStatus(ERegStatus status);

enum class ERegDisposition : uint8_t { CreatedNew, OpenedExisting };

struct SRegCreateOptions {
    ERegAccess access = ERegAccess::ReadWrite;
    // Keys this call creates are volatile: they go when ClearVolatileKeys
    // runs (at the driver host's start). A stable key under a volatile one
    // is refused.
    bool isVolatile = false;
    // False is the kernel's form: only the last key of the path may be made,
    // and a missing parent answers ParentMissing.
    bool createParents = true;
};

} // namespace Qvt::Registry
