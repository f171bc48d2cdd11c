// A passphrase is hashed as its code page 936 bytes, so that an image opens
// with the same passphrase wherever it was made. Callers that hold a
// passphrase as UTF-8 (tools, tests) turn it into those bytes here; the bytes
// live only in a secure array, which wipes them when it lets them go.
#pragma once

#include <string_view>

#include "Base/ErrorState.h"
#include "Base/QvtArray.h"

namespace Qvt {

// Replaces the array's content with the code page 936 bytes of `utf8` and a
// terminating NUL: the passphrase that key wrapping takes. A character code
// page 936 cannot hold gives {-99994, 1113}, an embedded NUL (which would cut
// the passphrase short) -99975, no memory -99998; on failure the array is
// empty and no copy of the text is left behind.
CErrorState PassphraseFromUtf8(std::string_view utf8, CSecureArray<char, 0>& passphrase);

} // namespace Qvt
