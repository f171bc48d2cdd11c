// The NT status values the stand-in answers, with the platform's numbers.
// Severity is in the top two bits: 0 success, 1 information, 2 warning,
// 3 error; NT_SUCCESS holds for the first two.
#pragma once

#include "Platform/Kernel/NtTypes.h"

namespace Nt {

// Tests only the sign bit, which is the upper bit of the severity field, so severities 0 and 1
// give a non-negative value. For example 0x00000102 is 258 and passes, while 0x80000005 is
// negative and fails although it is only a warning.
constexpr bool NT_SUCCESS(NTSTATUS status)
{
    return status >= 0;
}

// Turns the unsigned hexadecimal form into the signed NTSTATUS, so values of 0x80000000 and above
// come out negative (0xC0000001 becomes -1073741823); NT_SUCCESS's sign test depends on this.
// Being constexpr, every constant below is fixed at compile time.
constexpr NTSTATUS MakeStatus(uint32_t value)
{
    return static_cast<NTSTATUS>(value);
}

// Severity 0 values, all of which NT_SUCCESS accepts.
inline constexpr NTSTATUS STATUS_SUCCESS = MakeStatus(0x00000000);
// NT_SUCCESS accepts a time-out, so a caller that must tell it from a satisfied wait has to
// compare against this value itself.
inline constexpr NTSTATUS STATUS_TIMEOUT = MakeStatus(0x00000102);
// Also a success by NT_SUCCESS, so a pending answer passes the same test as a finished one unless
// compared for.
inline constexpr NTSTATUS STATUS_PENDING = MakeStatus(0x00000103);
// Severity 2 warnings begin here. Each is negative, so NT_SUCCESS rejects it even though it is no
// error.
inline constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = MakeStatus(0x80000005);
inline constexpr NTSTATUS STATUS_DEVICE_BUSY = MakeStatus(0x80000011);
// As a warning this fails NT_SUCCESS, so a loop that runs while NT_SUCCESS holds also stops at the
// end of an enumeration, not only on an error.
inline constexpr NTSTATUS STATUS_NO_MORE_ENTRIES = MakeStatus(0x8000001A);
// Severity 3 errors, each 0xC0000000 or above, so every one fails NT_SUCCESS.
inline constexpr NTSTATUS STATUS_ACCESS_VIOLATION = MakeStatus(0xC0000005);
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = MakeStatus(0xC0000001);
inline constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = MakeStatus(0xC0000002);
inline constexpr NTSTATUS STATUS_INVALID_INFO_CLASS = MakeStatus(0xC0000003);
inline constexpr NTSTATUS STATUS_INFO_LENGTH_MISMATCH = MakeStatus(0xC0000004);
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = MakeStatus(0xC0000008);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = MakeStatus(0xC000000D);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = MakeStatus(0xC0000010);
inline constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = MakeStatus(0xC000000E);
inline constexpr NTSTATUS STATUS_END_OF_FILE = MakeStatus(0xC0000011);
inline constexpr NTSTATUS STATUS_NO_MEMORY = MakeStatus(0xC0000017);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = MakeStatus(0xC0000022);
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = MakeStatus(0xC0000023);
inline constexpr NTSTATUS STATUS_OBJECT_TYPE_MISMATCH = MakeStatus(0xC0000024);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID = MakeStatus(0xC0000033);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = MakeStatus(0xC0000034);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = MakeStatus(0xC0000035);
inline constexpr NTSTATUS STATUS_OBJECT_PATH_NOT_FOUND = MakeStatus(0xC000003A);
inline constexpr NTSTATUS STATUS_OBJECT_PATH_SYNTAX_BAD = MakeStatus(0xC000003B);
inline constexpr NTSTATUS STATUS_SHARING_VIOLATION = MakeStatus(0xC0000043);
inline constexpr NTSTATUS STATUS_REVISION_MISMATCH = MakeStatus(0xC0000059);
inline constexpr NTSTATUS STATUS_QUOTA_EXCEEDED = MakeStatus(0xC0000044);
inline constexpr NTSTATUS STATUS_SEMAPHORE_LIMIT_EXCEEDED = MakeStatus(0xC0000047);
inline constexpr NTSTATUS STATUS_DISK_FULL = MakeStatus(0xC000007F);
inline constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = MakeStatus(0xC000009A);
inline constexpr NTSTATUS STATUS_MEDIA_WRITE_PROTECTED = MakeStatus(0xC00000A2);
inline constexpr NTSTATUS STATUS_FILE_IS_A_DIRECTORY = MakeStatus(0xC00000BA);
inline constexpr NTSTATUS STATUS_NOT_SUPPORTED = MakeStatus(0xC00000BB);
inline constexpr NTSTATUS STATUS_BAD_NETWORK_PATH = MakeStatus(0xC00000BE);
inline constexpr NTSTATUS STATUS_ADAPTER_HARDWARE_ERROR = MakeStatus(0xC00000C2);
inline constexpr NTSTATUS STATUS_NOT_SAME_DEVICE = MakeStatus(0xC00000D4);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER_2 = MakeStatus(0xC00000F0);
inline constexpr NTSTATUS STATUS_DIRECTORY_NOT_EMPTY = MakeStatus(0xC0000101);
inline constexpr NTSTATUS STATUS_NOT_A_DIRECTORY = MakeStatus(0xC0000103);
inline constexpr NTSTATUS STATUS_NAME_TOO_LONG = MakeStatus(0xC0000106);
inline constexpr NTSTATUS STATUS_TOO_MANY_OPENED_FILES = MakeStatus(0xC000011F);
inline constexpr NTSTATUS STATUS_CANNOT_DELETE = MakeStatus(0xC0000121);
inline constexpr NTSTATUS STATUS_PIPE_BROKEN = MakeStatus(0xC000014B);
inline constexpr NTSTATUS STATUS_REGISTRY_CORRUPT = MakeStatus(0xC000014C);
inline constexpr NTSTATUS STATUS_REGISTRY_IO_FAILED = MakeStatus(0xC000014D);
inline constexpr NTSTATUS STATUS_ILLEGAL_CHARACTER = MakeStatus(0xC0000161);
inline constexpr NTSTATUS STATUS_UNMAPPABLE_CHARACTER = MakeStatus(0xC0000162);
inline constexpr NTSTATUS STATUS_KEY_DELETED = MakeStatus(0xC000017C);
inline constexpr NTSTATUS STATUS_CHILD_MUST_BE_VOLATILE = MakeStatus(0xC0000181);
inline constexpr NTSTATUS STATUS_DEVICE_CONFIGURATION_ERROR = MakeStatus(0xC0000182);
inline constexpr NTSTATUS STATUS_DRIVER_INTERNAL_ERROR = MakeStatus(0xC0000183);
inline constexpr NTSTATUS STATUS_IO_DEVICE_ERROR = MakeStatus(0xC0000185);
inline constexpr NTSTATUS STATUS_REPARSE_POINT_NOT_RESOLVED = MakeStatus(0xC0000280);
inline constexpr NTSTATUS STATUS_DISK_QUOTA_EXCEEDED = MakeStatus(0xC0000802);
inline constexpr NTSTATUS STATUS_FILE_TOO_LARGE = MakeStatus(0xC0000904);

// Storage and volume answers.
inline constexpr NTSTATUS STATUS_NO_MEDIA_IN_DEVICE = MakeStatus(0xC0000013);
// The storage and volume group is all severity 3 as well, so each of these fails NT_SUCCESS like
// the errors above.
inline constexpr NTSTATUS STATUS_NOT_LOCKED = MakeStatus(0xC000002A);
inline constexpr NTSTATUS STATUS_DEVICE_DATA_ERROR = MakeStatus(0xC000009C);
inline constexpr NTSTATUS STATUS_DEVICE_NOT_READY = MakeStatus(0xC00000A3);
inline constexpr NTSTATUS STATUS_IO_TIMEOUT = MakeStatus(0xC00000B5);
inline constexpr NTSTATUS STATUS_DEVICE_DOES_NOT_EXIST = MakeStatus(0xC00000C0);
inline constexpr NTSTATUS STATUS_UNRECOGNIZED_VOLUME = MakeStatus(0xC000014F);
inline constexpr NTSTATUS STATUS_VOLUME_DISMOUNTED = MakeStatus(0xC000026E);

} // namespace Nt
