// Win32 error numbers: the system word of an error pair in user mode, and what
// GetLastError answers. Every module that reports a Win32 reason takes the
// number from here; Win32ErrorFromErrno (LastError.h) is the one way from a
// POSIX errno to one of them.
#pragma once

#include <cstdint>

namespace Qvt::Win32 {

// Zero is no reason: SystemErrorText answers it with an empty string, and ErrorPairText adds no
// system line for it.
inline constexpr uint32_t ERROR_SUCCESS = 0;
inline constexpr uint32_t NO_ERROR = 0;
// Numbers that also have a row in SystemErrorText's table show that row's Chinese text. The others
// show as "系统错误" and the number.
inline constexpr uint32_t ERROR_INVALID_FUNCTION = 1;
inline constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
inline constexpr uint32_t ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr uint32_t ERROR_INVALID_HANDLE = 6;
// This is the system word of a pair, separate from the code table's -99998 out-of-memory code.
inline constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr uint32_t ERROR_INVALID_DATA = 13;
inline constexpr uint32_t ERROR_NOT_SAME_DEVICE = 17;
inline constexpr uint32_t ERROR_NO_MORE_FILES = 18;
inline constexpr uint32_t ERROR_WRITE_PROTECT = 19;
inline constexpr uint32_t ERROR_NOT_READY = 21;
inline constexpr uint32_t ERROR_CRC = 23;
inline constexpr uint32_t ERROR_BAD_LENGTH = 24;
inline constexpr uint32_t ERROR_READ_FAULT = 30;
inline constexpr uint32_t ERROR_GEN_FAILURE = 31;
inline constexpr uint32_t ERROR_SHARING_VIOLATION = 32;
inline constexpr uint32_t ERROR_LOCK_VIOLATION = 33;
inline constexpr uint32_t ERROR_HANDLE_EOF = 38;
inline constexpr uint32_t ERROR_NOT_SUPPORTED = 50;
// It has no row in the text table, so it shows as "系统错误 53".
inline constexpr uint32_t ERROR_BAD_NETPATH = 53;
inline constexpr uint32_t ERROR_FILE_EXISTS = 80;
inline constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t ERROR_BROKEN_PIPE = 109;
inline constexpr uint32_t ERROR_OPEN_FAILED = 110;
inline constexpr uint32_t ERROR_DISK_FULL = 112;
inline constexpr uint32_t ERROR_CALL_NOT_IMPLEMENTED = 120;
inline constexpr uint32_t ERROR_SEM_TIMEOUT = 121;
inline constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr uint32_t ERROR_INVALID_NAME = 123;
inline constexpr uint32_t ERROR_MOD_NOT_FOUND = 126;
inline constexpr uint32_t ERROR_PROC_NOT_FOUND = 127;
inline constexpr uint32_t ERROR_NEGATIVE_SEEK = 131;
inline constexpr uint32_t ERROR_DIR_NOT_EMPTY = 145;
// It has no text row either and shows as its decimal number, 158.
inline constexpr uint32_t ERROR_NOT_LOCKED = 158;
inline constexpr uint32_t ERROR_BAD_PATHNAME = 161;
inline constexpr uint32_t ERROR_BUSY = 170;
inline constexpr uint32_t ERROR_ALREADY_EXISTS = 183;
inline constexpr uint32_t ERROR_BAD_EXE_FORMAT = 193;
inline constexpr uint32_t ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr uint32_t ERROR_FILE_TOO_LARGE = 223;
inline constexpr uint32_t ERROR_MORE_DATA = 234;
// A wait's result value rather than an ERROR_ name. It is distinct from ERROR_SEM_TIMEOUT (121)
// and ERROR_TIMEOUT (1460), and only those two have texts.
inline constexpr uint32_t WAIT_TIMEOUT = 258;
inline constexpr uint32_t ERROR_NO_MORE_ITEMS = 259;
inline constexpr uint32_t ERROR_NOT_OWNER = 288;
inline constexpr uint32_t ERROR_TOO_MANY_POSTS = 298;
inline constexpr uint32_t ERROR_INVALID_ADDRESS = 487;
// Not the same number as ERROR_ACCESS_DENIED (5); only 5 has a text row.
inline constexpr uint32_t ERROR_NOACCESS = 998;
inline constexpr uint32_t ERROR_UNRECOGNIZED_VOLUME = 1005;
inline constexpr uint32_t ERROR_BADDB = 1009;
inline constexpr uint32_t ERROR_REGISTRY_IO_FAILED = 1016;
inline constexpr uint32_t ERROR_KEY_DELETED = 1018;
inline constexpr uint32_t ERROR_CHILD_MUST_BE_VOLATILE = 1021;
inline constexpr uint32_t ERROR_NO_UNICODE_TRANSLATION = 1113;
inline constexpr uint32_t ERROR_IO_DEVICE = 1117;
inline constexpr uint32_t ERROR_MAPPED_ALIGNMENT = 1132;
inline constexpr uint32_t ERROR_NO_MORE_USER_HANDLES = 1158;
inline constexpr uint32_t ERROR_DISK_QUOTA_EXCEEDED = 1295;
inline constexpr uint32_t ERROR_UNKNOWN_REVISION = 1305;
inline constexpr uint32_t ERROR_INVALID_WINDOW_HANDLE = 1400;
// It has a text row, "这个操作返回，因为超时时间已过。".
inline constexpr uint32_t ERROR_TIMEOUT = 1460;
inline constexpr uint32_t ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
inline constexpr uint32_t ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
inline constexpr uint32_t ERROR_RESOURCE_NAME_NOT_FOUND = 1814;
inline constexpr uint32_t ERROR_NOT_ENOUGH_QUOTA = 1816;
// Every value here stays below 0xC0000000, so any of them without a text row prints in decimal,
// never in hexadecimal.
inline constexpr uint32_t ERROR_CANT_RESOLVE_FILENAME = 1921;

} // namespace Qvt::Win32
