// The kernel's registry calls over the registry stand-in (Platform/Registry).
// "\Registry\Machine\..." is HKEY_LOCAL_MACHINE; key names ignore case. A
// create makes only the last key of its path. Calls are not checked against
// the caller's rights and run as the host, also on a thread that
// impersonates a user; a handle does only what it was opened for (query
// needs KEY_QUERY_VALUE, set KEY_SET_VALUE, delete DELETE). Text values are
// UTF-16 here and UTF-8 in the store; a REG_SZ value reads back with its
// terminating NUL. All of it below dispatch level only.
#pragma once

#include "Platform/Kernel/NtStatus.h"
#include "Platform/Kernel/NtTypes.h"

namespace Nt {

inline constexpr ACCESS_MASK KEY_QUERY_VALUE = 0x0001;
inline constexpr ACCESS_MASK KEY_SET_VALUE = 0x0002;
inline constexpr ACCESS_MASK KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr ACCESS_MASK KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr ACCESS_MASK KEY_NOTIFY = 0x0010;
inline constexpr ACCESS_MASK KEY_CREATE_LINK = 0x0020;
inline constexpr ACCESS_MASK KEY_READ = STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY;
inline constexpr ACCESS_MASK KEY_WRITE = STANDARD_RIGHTS_WRITE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
inline constexpr ACCESS_MASK KEY_ALL_ACCESS = 0x000F003F;

inline constexpr ULONG REG_OPTION_NON_VOLATILE = 0;
inline constexpr ULONG REG_OPTION_VOLATILE = 1;
inline constexpr ULONG REG_CREATED_NEW_KEY = 1;
inline constexpr ULONG REG_OPENED_EXISTING_KEY = 2;

// Value types.
inline constexpr ULONG REG_NONE = 0;
inline constexpr ULONG REG_SZ = 1;
inline constexpr ULONG REG_EXPAND_SZ = 2;
inline constexpr ULONG REG_BINARY = 3;
inline constexpr ULONG REG_DWORD = 4;
inline constexpr ULONG REG_MULTI_SZ = 7;

enum KEY_VALUE_INFORMATION_CLASS : ULONG { KeyValuePartialInformation = 2 };

struct KEY_VALUE_PARTIAL_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG DataLength;
    UCHAR Data[1];
};
using PKEY_VALUE_PARTIAL_INFORMATION = KEY_VALUE_PARTIAL_INFORMATION*;

// The size of the partial information without its data.
inline constexpr ULONG kPartialInformationHeader = 12;
static_assert(offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data) == kPartialInformationHeader);

// A missing parent answers STATUS_OBJECT_NAME_NOT_FOUND; a stable key under a
// volatile one STATUS_CHILD_MUST_BE_VOLATILE. `disposition` (when given) says
// REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY.
NTSTATUS ZwCreateKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                     ULONG titleIndex, PUNICODE_STRING className, ULONG createOptions, PULONG disposition);
NTSTATUS ZwOpenKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes);

// KeyValuePartialInformation only. A buffer under 12 bytes answers
// STATUS_BUFFER_TOO_SMALL; one that holds the header but not the data
// STATUS_BUFFER_OVERFLOW with the header filled in. *resultLength is the
// size the whole answer needs. A missing value: STATUS_OBJECT_NAME_NOT_FOUND.
NTSTATUS ZwQueryValueKey(HANDLE keyHandle, PUNICODE_STRING valueName,
                         KEY_VALUE_INFORMATION_CLASS keyValueInformationClass, PVOID keyValueInformation,
                         ULONG length, PULONG resultLength);
NTSTATUS ZwSetValueKey(HANDLE keyHandle, PUNICODE_STRING valueName, ULONG titleIndex, ULONG type, PVOID data,
                       ULONG dataSize);
// A key with sub-keys answers STATUS_CANNOT_DELETE. Later calls on handles
// of a deleted key answer STATUS_KEY_DELETED.
NTSTATUS ZwDeleteKey(HANDLE keyHandle);

} // namespace Nt
