// The proxy password of the version check's settings ("UserPasswd" in HKCU
// "Software\Brennix\Qvtarken\AutoUpdate"), which the version check reads and
// the options dialog writes. The value stays a REG_SZ text but never holds
// the password in the clear: it is "QVTOBF1:" followed by the hexadecimal
// digits of a 16-byte random IV and of the password's bytes encrypted with
// AES in CFB mode, under a 32-byte key of the user's own that is made on
// first use and kept in the user's private folder of the state root
// (keys/<uid>/proxy-password.key, mode 0600).
//
// This keeps the password out of registry dumps, exports and backups of the
// registry's files; it does not hide it from programs that run as the same
// user, which can read the key as well. A value without the prefix (written
// by hand or by an older version) is read as the password itself; the next
// save writes it in the protected form.
//
// Passwords are byte strings: the registry's ANSI text (code page 936), as
// they go to the proxy. Encryption goes through the module's cipher factory,
// which must exist (CCipherFactory::CreateInstance).
#pragma once

#include <string>
#include <string_view>

#include "Base/ErrorState.h"
#include "Platform/Win32/RegistryApi.h"
#include "Shared/Common/SecretText.h"

namespace Qvt {

inline constexpr char kProxyPasswordValueName[] = "UserPasswd";
inline constexpr char kProxyPasswordPrefix[] = "QVTOBF1:";
inline constexpr char kProxyPasswordKeyName[] = "proxy-password.key";

// The stored form of `password`, a new random IV each time. Fails with the
// factory's pair when AES or CFB is missing, {-99993, Win32 error} when the
// user's key cannot be read or made.
CErrorState ProtectProxyPassword(std::string_view password, std::string& stored);

// The password that `stored` holds: the text itself without the prefix;
// with it, the decrypted bytes. -99979 for a prefixed text whose digits do
// not decode (odd count, not hexadecimal, no IV); key and cipher failures as
// above. On failure `password` is empty.
CErrorState UnprotectProxyPassword(std::string_view stored, CSecretText& password);

// Writes "UserPasswd" (REG_SZ, protected form) under the open `key`;
// {-99976, Win32 error} when the registry refuses.
CErrorState WriteProxyPassword(Win32::HKEY key, std::string_view password);

// Reads "UserPasswd" under the open `key`. A missing value, or one that is
// not a REG_SZ, is the empty password (success). On failure `password` is
// empty.
CErrorState ReadProxyPassword(Win32::HKEY key, CSecretText& password);

} // namespace Qvt
