// The private-profile calls: values of ini files named by Windows paths,
// read and written through CIniDocument (IniDocument.h). Every write
// rewrites the file whole through a temporary file, so a reader never sees
// half of one.
#pragma once

#include <string_view>

#include "Base/Win32Types.h"

namespace Qvt::Win32 {

// Copies the value of `keyName` in `appName` (else `defaultValue`, null
// reading as empty) into `returnedString` with its NUL and answers its
// length; a value that does not fit is cut to `size` - 1 bytes, and the
// answer is then `size` - 1, so a caller that must read it whole asks again
// with a larger buffer. The listing forms (a null section or key) are not
// served: they answer 0 with ERROR_INVALID_PARAMETER.
DWORD GetPrivateProfileStringA(LPCSTR appName, LPCSTR keyName, LPCSTR defaultValue, LPSTR returnedString,
                               DWORD size, LPCSTR fileName);

// The value as a number (ProfileNumber); `defaultValue` when the key is
// absent.
UINT GetPrivateProfileIntA(LPCSTR appName, LPCSTR keyName, int defaultValue, LPCSTR fileName);

// A profile value as a number: decimal digits after an optional sign, up to
// the first other character, modulo 2^32 (as the platform reads them); a
// value without digits reads 0.
UINT ProfileNumber(std::string_view value);

// Sets `keyName` in `appName` to `string`; a null string removes the key, a
// null key the whole section. FALSE with the Win32 error when the file
// cannot be read or written.
BOOL WritePrivateProfileStringA(LPCSTR appName, LPCSTR keyName, LPCSTR string, LPCSTR fileName);

} // namespace Qvt::Win32
