/*
 * Turns a proxy password into its stored registry text and back. Protecting draws a fresh random
 * IV, encrypts the bytes with AES-CFB under a per-user key that ReadOrCreateUserSecret reads or
 * makes, and writes the prefix followed by the hex of the IV and ciphertext. Unprotecting reverses
 * this and passes unprefixed text through as it stands. WriteProxyPassword and ReadProxyPassword
 * wrap the two with the registry calls. Every buffer that holds plaintext is an SSecretBuffer and
 * is wiped when it goes out of scope.
 */
#include "Shared/Common/ProxyPassword.h"

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "Base/Win32Error.h"
#include "Platform/Text/HexDigit.h"
#include "Platform/Win32/UserSecret.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Cipher/RandomPool.h"
#include "Shared/Cipher/SecureObject.h"

namespace Qvt {
namespace {

using namespace Win32;

constexpr size_t kUserKeySize = 32;
constexpr size_t kIVSize = 16;
constexpr size_t kBlock = 16;
constexpr std::string_view kPrefix = kProxyPasswordPrefix;

// Bytes that are wiped when they go.
struct SSecretBuffer {
    explicit SSecretBuffer(size_t size) : bytes(size) {}
    // Wipes the bytes before the vector frees them; copying is deleted so that no unwiped second
    // copy can exist.
    ~SSecretBuffer() { WipeMemory(bytes.data(), bytes.size()); }
    SSecretBuffer(const SSecretBuffer&) = delete;
    SSecretBuffer& operator=(const SSecretBuffer&) = delete;
    std::vector<uint8_t> bytes;
};

CErrorState RandomBytes(uint8_t* out, size_t size)
{
    // A pool whose construction failed carries its error, and that error is returned as the
    // result.
    CQvtGlobalRandomPool pool;
    if (pool.IsError())
        return pool;
    return pool.GetRandomBytes(out, static_cast<uint32_t>(size));
}

// AES-CFB under the user's key over `data`, in place. CFB's ciphertext byte
// k depends only on the bytes up to k, so the data runs through the mode
// padded to whole blocks and only its own length is kept, both ways.
CErrorState RunCfb(bool encrypt, const uint8_t* iv, uint8_t* data, size_t size)
{
    CCipherFactory* factory = CCipherFactory::Instance();
    if (factory == nullptr)
        return CErrorState(eQvtError_CipherUnsupported, 0);

    CSecureObject<Crypto::SymmetricKey> key;
    if (key.IsError())
        return key;
    // Zeroing first means any key bytes beyond the 32 that are read stay zero, whatever size the
    // key type has.
    std::memset(key->bytes, 0, sizeof key->bytes);
    // When no key exists yet, the callback fills a new one from the random pool. Any failure to
    // read or make the key is returned as a file-open error carrying the Win32 code.
    const DWORD keyError = ReadOrCreateUserSecret(kProxyPasswordKeyName, key->bytes, kUserKeySize,
                                                  [](uint8_t* fresh, size_t freshSize) {
                                                      return RandomBytes(fresh, freshSize).IsntError();
                                                  });
    if (keyError != ERROR_SUCCESS)
        return CErrorState(eQvtError_FileOpen, keyError);

    CCipherMode* rawMode = nullptr;
    CErrorState error = factory->CreateCipherMode(CFB_MODE, AES_ALGORITHM, &rawMode);
    if (error.IsError())
        return error;
    // The mode is owned from here on and is freed on every return path.
    std::unique_ptr<CCipherMode> mode(rawMode);
    // The IV given with the key is only a zeroed placeholder; the real IV enters as the chain
    // passed to Encrypt or Decrypt.
    std::array<uint8_t, kIVSize> unusedIV{};
    mode->Cipher()->AttachKey(key->bytes, unusedIV.data());

    // An empty password skips the cipher run, but only after the key has been read or made and the
    // mode built, so their failures still show.
    if (size == 0)
        return CErrorState();
    // Rounds up to whole blocks: 5 bytes give 16, 16 give 16, 17 give 32.
    SSecretBuffer padded((size + kBlock - 1) / kBlock * kBlock);
    std::memcpy(padded.bytes.data(), data, size);
    // The chain is a copy, so the caller's IV bytes stay unchanged however the mode advances the
    // chain.
    std::array<uint8_t, kBlock> chain;
    std::memcpy(chain.data(), iv, kBlock);
    const auto length = static_cast<uint32_t>(padded.bytes.size());
    if (encrypt)
        mode->Encrypt(chain.data(), padded.bytes.data(), padded.bytes.data(), length);
    else
        mode->Decrypt(chain.data(), padded.bytes.data(), padded.bytes.data(), length);
    // Only the first `size` bytes go back; the output of the padding bytes is dropped and wiped
    // with the buffer.
    std::memcpy(data, padded.bytes.data(), size);
    return CErrorState();
}

void AppendHex(std::string& out, const uint8_t* bytes, size_t size)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < size; ++i) {
        // High nibble first, in upper-case digits: 0x3A becomes "3A".
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 15]);
    }
}

// Returns false on an odd digit count or any non-hex digit. `bytes` may then be partly filled, and
// the caller discards them.
bool DecodeHex(std::string_view digits, std::vector<uint8_t>& bytes)
{
    if (digits.size() % 2 != 0)
        return false;
    bytes.resize(digits.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int high = Text::HexDigit(digits[2 * i]);
        const int low = Text::HexDigit(digits[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

} // namespace

CErrorState ProtectProxyPassword(std::string_view password, std::string& stored)
{
    // Cleared first, so any failure leaves `stored` empty.
    stored.clear();
    std::array<uint8_t, kIVSize> iv;
    CErrorState error = RandomBytes(iv.data(), iv.size());
    if (error.IsError())
        return error;
    SSecretBuffer data(password.size());
    if (!password.empty())
        std::memcpy(data.bytes.data(), password.data(), password.size());
    error = RunCfb(true, iv.data(), data.bytes.data(), data.bytes.size());
    if (error.IsError())
        return error;
    // Reserves the exact length, two digits per IV and ciphertext byte after the 8-character
    // prefix: a 10-byte password gives 8 + 2*(16+10) = 60.
    stored.reserve(kPrefix.size() + 2 * (kIVSize + data.bytes.size()));
    stored.append(kPrefix);
    AppendHex(stored, iv.data(), iv.size());
    AppendHex(stored, data.bytes.data(), data.bytes.size());
    return CErrorState();
}

CErrorState UnprotectProxyPassword(std::string_view stored, CSecretText& password)
{
    password.Clear();
    // Text without the prefix, including empty text, is the password itself.
    if (stored.substr(0, kPrefix.size()) != kPrefix) {
        password.Assign(stored);
        return CErrorState();
    }
    SSecretBuffer decoded(0);
    // A prefix followed by fewer than 32 digits has no full IV and is refused; exactly 32 digits
    // decode to the empty password.
    if (!DecodeHex(stored.substr(kPrefix.size()), decoded.bytes) || decoded.bytes.size() < kIVSize)
        return CErrorState(eQvtError_RegistryValue, 0);
    // The first 16 decoded bytes are the IV and the rest is ciphertext, decrypted in place inside
    // the wiped buffer.
    uint8_t* data = decoded.bytes.data() + kIVSize;
    const size_t size = decoded.bytes.size() - kIVSize;
    const CErrorState error = RunCfb(false, decoded.bytes.data(), data, size);
    if (error.IsError())
        return error;
    password.Assign(std::string_view(reinterpret_cast<const char*>(data), size));
    return CErrorState();
}

CErrorState WriteProxyPassword(HKEY key, std::string_view password)
{
    std::string stored;
    const CErrorState error = ProtectProxyPassword(password, stored);
    if (error.IsError())
        return error;
    // The size includes the terminating NUL.
    const LONG result = RegSetValueExA(key, kProxyPasswordValueName, 0, REG_SZ,
                                       reinterpret_cast<const BYTE*>(stored.c_str()),
                                       static_cast<DWORD>(stored.size() + 1));
    if (result != ERROR_SUCCESS)
        return CErrorState(eQvtError_RegistryOperation, static_cast<uint32_t>(result));
    return CErrorState();
}

CErrorState ReadProxyPassword(HKEY key, CSecretText& password)
{
    password.Clear();
    DWORD type = REG_NONE;
    DWORD size = 0;
    // The first query asks only for size and type. A missing value or a non-string gives the empty
    // password with success.
    if (RegQueryValueExA(key, kProxyPasswordValueName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return CErrorState();
    // One spare byte past the reported size; strnlen below stops at the first NUL within `size`,
    // so a value stored without a terminator still yields bounded text.
    SSecretBuffer bytes(size + 1);
    // If the value grew or changed type between the two queries, this check fails and the result
    // is the empty password with success.
    if (RegQueryValueExA(key, kProxyPasswordValueName, nullptr, &type, bytes.bytes.data(), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return CErrorState();
    const auto* text = reinterpret_cast<const char*>(bytes.bytes.data());
    return UnprotectProxyPassword(std::string_view(text, ::strnlen(text, size)), password);
}

} // namespace Qvt
