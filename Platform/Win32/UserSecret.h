// Small secrets of the calling user (such as the key that keeps the proxy
// password out of the registry's files), each a file of its own in the
// user's private folder of the state root: keys/<uid>/<name>, mode 0600 in
// a folder of mode 0700 that the user owns. This is what the platform's
// per-user data protection gave: another user cannot read the secret;
// programs of the same user can.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "Base/Win32Types.h"

namespace Qvt::Win32 {

// Reads the `size` bytes of the secret `name` (a plain file name). When it
// does not exist yet, `make` fills a new secret, which is stored and then
// read back, so processes that race for the first one all end up with the
// one that was stored first. Answers ERROR_SUCCESS, or ERROR_ACCESS_DENIED
// for a folder or file that is not the user's own or is open to others,
// ERROR_INVALID_DATA for a file of another size, ERROR_NOT_ENOUGH_MEMORY
// when `make` answers false, or the system's error. On failure `secret` is
// zero.
DWORD ReadOrCreateUserSecret(const char* name, uint8_t* secret, size_t size,
                             const std::function<bool(uint8_t*, size_t)>& make);

} // namespace Qvt::Win32
