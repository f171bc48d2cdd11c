#include "Shared/Cipher/PassphraseBytes.h"

#include <cstdint>
#include <span>

#include "Platform/Text/Cp936.h"

namespace Qvt {

CErrorState PassphraseFromUtf8(std::string_view utf8, CSecureArray<char, 0>& passphrase)
{
    passphrase.Release();
    if (utf8.find('\0') != std::string_view::npos || utf8.size() >= UINT32_MAX)
        return CErrorState(eQvtError_InvalidArgument);

    // Code page 936 never needs more bytes than UTF-8 for the same text: one
    // byte for ASCII, at most two for any character of two or more.
    CErrorState error = passphrase.SetSize(static_cast<uint32_t>(utf8.size()) + 1);
    if (error.IsError())
        return error;
    size_t length = 0;
    error = Text::Cp936FromUtf8(utf8, std::span<char>(passphrase.Data(), utf8.size()), length);
    if (error.IsError()) {
        passphrase.Release();
        return error;
    }
    passphrase[static_cast<uint32_t>(length)] = '\0';
    return {};
}

} // namespace Qvt
