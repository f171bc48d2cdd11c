/*
 * Implements one open session over a shared PKCS#11 module. Search lists the slots holding an
 * initialised token and opens a read-only session on each. On each token it keeps every RSA public
 * key whose CKA_ID, modulus and exponent are usable, and records which token the key came from.
 * The later calls find a key by its 32-byte padded identifier and work through that key's token
 * session: log-in and log-out, descriptions, OAEP encryption with the stored public key object,
 * and decryption with the private key looked up again by the raw CKA_ID. TokensChanged compares
 * the current slots and serial numbers with those kept by the last search.
 */
#include "External/Halvorn/HalvornSession.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <span>
#include <tuple>

#include "External/Halvorn/HalvornAnswers.h"
#include "External/Halvorn/KeyCheck.h"

namespace Halvorn {
namespace {

// The payload's padding: OAEP with SHA-1 and MGF1-SHA1, no label; it takes
// 2 * 20 + 2 bytes of every block.
constexpr uint32_t kOaepOverhead = 42;

// Each caller keeps the result in a local, because the mechanism it builds points at these
// parameters during the init call.
CK_RSA_PKCS_OAEP_PARAMS OaepParameters()
{
    CK_RSA_PKCS_OAEP_PARAMS parameters{};
    parameters.hashAlg = CKM_SHA_1;
    parameters.mgf = CKG_MGF1_SHA1;
    parameters.source = CKZ_DATA_SPECIFIED;
    parameters.pSourceData = nullptr;
    parameters.ulSourceDataLen = 0;
    return parameters;
}

// A blank-padded text field of a token's description, without its blanks.
std::string Trimmed(const unsigned char* field, size_t size)
{
    std::string text(reinterpret_cast<const char*>(field), size);
    // When the field is all blanks, find_last_not_of gives npos, npos + 1 wraps to 0, and so the
    // whole text is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// Expects no leading zero bytes. The top byte's bits are counted and every other byte adds 8. For
// example, {0x01, 0x00} gives 9, and a 256-byte modulus whose top byte is 0x80 or more gives 2048.
uint32_t BitLength(std::span<const uint8_t> number)
{
    if (number.empty())
        return 0;
    uint32_t bits = static_cast<uint32_t>(number.size() - 1) * 8;
    for (uint8_t top = number[0]; top != 0; top >>= 1)
        ++bits;
    return bits;
}

void Wipe(std::vector<uint8_t>& buffer)
{
    // Writes through volatile so the compiler cannot drop the zeroing of a buffer that is about to
    // be freed.
    volatile uint8_t* bytes = buffer.data();
    for (size_t i = 0; i < buffer.size(); ++i)
        bytes[i] = 0;
}

int32_t ReadAttribute(CK_FUNCTION_LIST* p11, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                      CK_ATTRIBUTE_TYPE type, std::vector<uint8_t>& value)
{
    CK_ATTRIBUTE attribute{type, nullptr, 0};
    // The first call asks only for the length, since pValue is null. A length reported as
    // unavailable with CKR_OK still fails, as kTokenFailed.
    CK_RV rv = p11->C_GetAttributeValue(session, object, &attribute, 1);
    if (rv != CKR_OK || attribute.ulValueLen == CK_UNAVAILABLE_INFORMATION) {
        value.clear();
        return rv == CKR_OK ? kTokenFailed : AnswerFromCkr(rv);
    }
    value.resize(attribute.ulValueLen);
    attribute.pValue = value.data();
    rv = p11->C_GetAttributeValue(session, object, &attribute, 1);
    // Trimmed to the length the second call reports, which may be shorter than the first.
    value.resize(attribute.ulValueLen);
    return AnswerFromCkr(rv);
}

int32_t FindObjects(CK_FUNCTION_LIST* p11, CK_SESSION_HANDLE session, CK_ATTRIBUTE* pattern, CK_ULONG count,
                    std::vector<CK_OBJECT_HANDLE>& objects)
{
    objects.clear();
    CK_RV rv = p11->C_FindObjectsInit(session, pattern, count);
    if (rv != CKR_OK)
        return AnswerFromCkr(rv);
    // Collects handles 16 at a time until a call finds none or fails. Once the search has started,
    // C_FindObjectsFinal runs on every path, and the answer is that of the last C_FindObjects.
    for (;;) {
        CK_OBJECT_HANDLE found[16];
        CK_ULONG foundCount = 0;
        rv = p11->C_FindObjects(session, found, 16, &foundCount);
        if (rv != CKR_OK || foundCount == 0)
            break;
        objects.insert(objects.end(), found, found + foundCount);
    }
    p11->C_FindObjectsFinal(session);
    return AnswerFromCkr(rv);
}

} // namespace

CHalvornSession::CHalvornSession(std::shared_ptr<CPkcs11Module> module) : mModule(std::move(module)) {}

CHalvornSession::~CHalvornSession()
{
    // Runs in the body, while mModule still holds the module. The members are destroyed
    // afterwards, and that may release the module.
    CloseTokens(mTokens);
}

void CHalvornSession::CloseTokens(std::vector<SToken>& tokens)
{
    for (const SToken& token : tokens)
        (*mModule)->C_CloseSession(token.session);
    tokens.clear();
}

int32_t CHalvornSession::SeenTokens(std::vector<TokenSeen>& seen, std::vector<CK_TOKEN_INFO>* infos) const
{
    CK_FUNCTION_LIST* p11 = mModule->operator->();
    seen.clear();
    CK_ULONG slotCount = 0;
    // Lists only slots with a token present: the first call gets the count, the second gets the
    // slots. The second count may be smaller, hence the resize.
    CK_RV rv = p11->C_GetSlotList(CK_TRUE, nullptr, &slotCount);
    if (rv != CKR_OK)
        return AnswerFromCkr(rv);
    std::vector<CK_SLOT_ID> slots(slotCount);
    rv = p11->C_GetSlotList(CK_TRUE, slots.data(), &slotCount);
    if (rv != CKR_OK)
        return AnswerFromCkr(rv);
    slots.resize(slotCount);
    for (CK_SLOT_ID slot : slots) {
        CK_TOKEN_INFO info{};
        // Skips a slot whose token info cannot be read or whose token is not initialised. seen and
        // infos therefore stay parallel, entry for entry.
        if (p11->C_GetTokenInfo(slot, &info) != CKR_OK || !(info.flags & CKF_TOKEN_INITIALIZED))
            continue;
        seen.emplace_back(slot, Trimmed(info.serialNumber, sizeof info.serialNumber));
        if (infos != nullptr)
            infos->push_back(info);
    }
    return kHalvornOk;
}

bool CHalvornSession::TokensChanged() const
{
    std::vector<TokenSeen> now;
    // Failing to read the slots counts as a change. The lists are compared in order, so the same
    // tokens reported in another order also count as changed.
    if (SeenTokens(now, nullptr) != kHalvornOk)
        return true;
    std::vector<TokenSeen> before;
    for (const SToken& token : mTokens)
        before.emplace_back(token.slot, token.serial);
    return now != before;
}

int32_t CHalvornSession::Search()
{
    CK_FUNCTION_LIST* p11 = mModule->operator->();
    std::vector<TokenSeen> seen;
    std::vector<CK_TOKEN_INFO> infos;
    if (const int32_t answer = SeenTokens(seen, &infos); answer != kHalvornOk)
        return answer;

    // New sessions first, then the old ones close: a token keeps its log-in
    // while one session of this program stays open on it.
    std::vector<SToken> tokens;
    std::vector<SKey> keys;
    // key.token is i, an index into the local tokens. It stays valid because the whole vector
    // later becomes mTokens.
    for (size_t i = 0; i < seen.size(); ++i) {
        CK_SESSION_HANDLE session = 0;
        const CK_RV rv = p11->C_OpenSession(seen[i].first, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
        if (rv != CKR_OK) {
            // On any failure the sessions opened so far are closed, and mTokens and mKeys keep
            // their old contents.
            CloseTokens(tokens);
            return AnswerFromCkr(rv);
        }
        tokens.push_back({seen[i].first, seen[i].second, Trimmed(infos[i].label, sizeof infos[i].label),
                          (infos[i].flags & CKF_LOGIN_REQUIRED) != 0, session});

        CK_OBJECT_CLASS keyClass = CKO_PUBLIC_KEY;
        CK_KEY_TYPE keyType = CKK_RSA;
        CK_ATTRIBUTE pattern[] = {{CKA_CLASS, &keyClass, sizeof keyClass}, {CKA_KEY_TYPE, &keyType, sizeof keyType}};
        std::vector<CK_OBJECT_HANDLE> objects;
        if (const int32_t answer = FindObjects(p11, session, pattern, 2, objects); answer != kHalvornOk) {
            CloseTokens(tokens);
            return answer;
        }
        for (CK_OBJECT_HANDLE object : objects) {
            SKey key{};
            key.token = i;
            key.publicKey = object;
            std::vector<uint8_t> label;
            // Skips a key if its CKA_ID is unreadable, empty or longer than 32 bytes. Also skips
            // it if its modulus or exponent cannot be read, or if the modulus has 42 or fewer
            // significant bytes.
            if (ReadAttribute(p11, session, object, CKA_ID, key.rawId) != kHalvornOk || key.rawId.empty() ||
                key.rawId.size() > key.id.size() ||
                ReadAttribute(p11, session, object, CKA_MODULUS, key.modulus) != kHalvornOk ||
                ReadAttribute(p11, session, object, CKA_PUBLIC_EXPONENT, key.exponent) != kHalvornOk ||
                WithoutLeadingZeros(key.modulus).size() <= kOaepOverhead)
                continue;
            // The label is optional: a failed read leaves it empty.
            ReadAttribute(p11, session, object, CKA_LABEL, label);
            key.label.assign(label.begin(), label.end());
            // key was value-initialised, so id is the raw CKA_ID followed by zeros. A CKA_ID of 0A
            // 0B gives 0A 0B and 30 zero bytes, so the CKA_IDs 0A and 0A 00 share one identifier.
            std::copy(key.rawId.begin(), key.rawId.end(), key.id.begin());
            keys.push_back(std::move(key));
        }
    }

    // An identifier that names two keys names none.
    std::map<KeyId, int> uses;
    // Counts identifiers across all tokens, so the same identifier on two tokens drops both keys.
    for (const SKey& key : keys)
        ++uses[key.id];
    std::erase_if(keys, [&](const SKey& key) { return uses[key.id] > 1; });
    // Sorted by token index, then identifier, so each token's keys are listed together.
    std::sort(keys.begin(), keys.end(),
              [](const SKey& a, const SKey& b) { return std::tie(a.token, a.id) < std::tie(b.token, b.id); });

    std::swap(tokens, mTokens);
    mKeys = std::move(keys);
    CloseTokens(tokens);
    // After kNoToken the session is left with empty lists.
    return mTokens.empty() ? kNoToken : kHalvornOk;
}

const CHalvornSession::SKey* CHalvornSession::FindKey(const uint8_t* keyId) const
{
    // Compares all 32 bytes, so keyId must point at a full padded identifier. Search leaves each
    // identifier unique, so the first match is the only one.
    for (const SKey& key : mKeys) {
        if (std::equal(key.id.begin(), key.id.end(), keyId))
            return &key;
    }
    return nullptr;
}

bool CHalvornSession::NeedsLogin(const SToken& token) const
{
    // A token that asks for no log-in never needs one. If the session state cannot be read, a
    // log-in is taken to be needed.
    if (!token.loginRequired)
        return false;
    CK_SESSION_INFO info{};
    if ((*mModule)->C_GetSessionInfo(token.session, &info) != CKR_OK)
        return true;
    return info.state == CKS_RO_PUBLIC_SESSION || info.state == CKS_RW_PUBLIC_SESSION;
}

void CHalvornSession::FillInfo(const SKey& key, SPubKeyInfo& info) const
{
    const SToken& token = mTokens[key.token];
    // Zeroing first leaves every unset byte at zero, padding included, so two descriptions of one
    // key compare equal byte for byte. The algorithm name is copied without a terminator and
    // relies on that zeroing.
    std::memset(&info, 0, sizeof info);
    std::copy(key.id.begin(), key.id.end(), info.keyId);
    CopyUtf8Field(key.label.data(), key.label.size(), info.name, sizeof info.name);
    info.needsLogin = NeedsLogin(token) ? 1 : 0;
    info.reserved1 = 1;
    info.reserved2 = 0;
    info.keyBits = BitLength(WithoutLeadingZeros(key.modulus));
    info.reserved3 = 1;
    std::memcpy(info.algorithm, "RSA", 3);
    CopyUtf8Field(token.label.data(), token.label.size(), info.location, sizeof info.location);
}

int32_t CHalvornSession::GetKeyInfo(const uint8_t* keyId, SPubKeyInfo& info) const
{
    const SKey* key = FindKey(keyId);
    if (key == nullptr)
        return kNoKey;
    FillInfo(*key, info);
    return kHalvornOk;
}

int32_t CHalvornSession::EnumKeys(SPubKeyInfo* infos, uint32_t& count) const
{
    const auto keyCount = static_cast<uint32_t>(mKeys.size());
    // If infos has room for fewer records than there are keys, only the needed count comes back
    // and nothing is written. For example, five keys and a count of 4 set count to 5.
    if (infos != nullptr && count < keyCount) {
        count = keyCount;
        return kHalvornBufferTooSmall;
    }
    if (infos != nullptr) {
        for (uint32_t i = 0; i < keyCount; ++i)
            FillInfo(mKeys[i], infos[i]);
    }
    count = keyCount;
    return kHalvornOk;
}

int32_t CHalvornSession::Login(const uint8_t* keyId, const char* pin, uint32_t pinLength)
{
    const SKey* key = FindKey(keyId);
    if (key == nullptr)
        return kNoKey;
    // A null PIN is passed on only with zero length.
    if (pin == nullptr && pinLength != 0)
        return kBadArgument;
    const CK_RV rv = (*mModule)->C_Login(mTokens[key->token].session, CKU_USER,
                                         reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin)), pinLength);
    // Logging in to a token that is already logged in counts as success. The log-in covers every
    // key on that token.
    return rv == CKR_USER_ALREADY_LOGGED_IN ? kHalvornOk : AnswerFromCkr(rv);
}

int32_t CHalvornSession::Logout(const uint8_t* keyId)
{
    const SKey* key = FindKey(keyId);
    if (key == nullptr)
        return kNoKey;
    const CK_RV rv = (*mModule)->C_Logout(mTokens[key->token].session);
    // Logging out of a token that is not logged in counts as success.
    return rv == CKR_USER_NOT_LOGGED_IN ? kHalvornOk : AnswerFromCkr(rv);
}

int32_t CHalvornSession::KeyLength(const uint8_t* keyId, uint32_t& length) const
{
    const SKey* key = FindKey(keyId);
    if (key == nullptr)
        return kNoKey;
    length = static_cast<uint32_t>(WithoutLeadingZeros(key->modulus).size());
    return kHalvornOk;
}

int32_t CHalvornSession::PublicEncrypt(const uint8_t* keyId, const uint8_t* input, uint32_t inputLength,
                                       uint8_t* output, uint32_t& outputLength)
{
    uint32_t k = 0;
    if (const int32_t answer = KeyLength(keyId, k); answer != kHalvornOk)
        return answer;
    // Accepts 1 to k - 42 bytes, so for k = 128 the limit is 86 and 87 is refused. Search keeps
    // only keys with k of 43 or more, so this cannot wrap.
    if (inputLength == 0 || inputLength > k - kOaepOverhead)
        return kBadArgument;
    // A short output gets the needed k back before any token call, and nothing is written.
    if (outputLength < k) {
        outputLength = k;
        return kHalvornBufferTooSmall;
    }
    // KeyLength has just found this key, so this lookup cannot give null.
    const SKey& key = *FindKey(keyId);
    const CK_SESSION_HANDLE session = mTokens[key.token].session;
    CK_RSA_PKCS_OAEP_PARAMS parameters = OaepParameters();
    CK_MECHANISM mechanism{CKM_RSA_PKCS_OAEP, &parameters, sizeof parameters};
    CK_RV rv = (*mModule)->C_EncryptInit(session, &mechanism, key.publicKey);
    if (rv != CKR_OK)
        return AnswerFromCkr(rv);
    CK_ULONG written = outputLength;
    rv = (*mModule)->C_Encrypt(session, const_cast<uint8_t*>(input), inputLength, output, &written);
    if (rv != CKR_OK)
        return AnswerFromCkr(rv);
    outputLength = static_cast<uint32_t>(written);
    return kHalvornOk;
}

int32_t CHalvornSession::PrivateDecrypt(const uint8_t* keyId, const uint8_t* input, uint32_t inputLength,
                                        uint8_t* output, uint32_t& outputLength)
{
    uint32_t k = 0;
    if (const int32_t answer = KeyLength(keyId, k); answer != kHalvornOk)
        return answer;
    // An OAEP block is exactly k bytes, so any other length is refused before the token is
    // touched.
    if (inputLength != k)
        return kBadArgument;
    const SKey& key = *FindKey(keyId);
    const SToken& token = mTokens[key.token];
    CK_FUNCTION_LIST* p11 = mModule->operator->();

    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    // Looked up on each call by class and the raw CKA_ID, not the padded one, through the same
    // token's session.
    CK_ATTRIBUTE pattern[] = {{CKA_CLASS, &keyClass, sizeof keyClass},
                              {CKA_ID, const_cast<uint8_t*>(key.rawId.data()), key.rawId.size()}};
    std::vector<CK_OBJECT_HANDLE> objects;
    if (const int32_t answer = FindObjects(p11, token.session, pattern, 2, objects); answer != kHalvornOk)
        return answer;
    // No private key was found. If the token still needs a log-in, that is reported, since the key
    // may be hidden until then; otherwise the token has no such key.
    if (objects.empty())
        return NeedsLogin(token) ? kNotLoggedIn : kNoKey;

    CK_RSA_PKCS_OAEP_PARAMS parameters = OaepParameters();
    CK_MECHANISM mechanism{CKM_RSA_PKCS_OAEP, &parameters, sizeof parameters};
    CK_RV rv = p11->C_DecryptInit(token.session, &mechanism, objects.front());
    if (rv != CKR_OK)
        return AnswerFromCkr(rv);
    // Decrypts into a k-byte buffer of its own, which always holds the plain text. The caller's
    // output is written only when the result fits.
    std::vector<uint8_t> plain(k);
    CK_ULONG plainLength = k;
    rv = p11->C_Decrypt(token.session, const_cast<uint8_t*>(input), inputLength, plain.data(), &plainLength);
    int32_t answer = AnswerFromCkr(rv);
    // For example, 48 bytes of plain text and an output of 47 bytes: outputLength becomes 48 and
    // the caller's buffer is untouched.
    if (answer == kHalvornOk && plainLength > outputLength) {
        outputLength = static_cast<uint32_t>(plainLength);
        answer = kHalvornBufferTooSmall;
    } else if (answer == kHalvornOk) {
        std::memcpy(output, plain.data(), plainLength);
        outputLength = static_cast<uint32_t>(plainLength);
    }
    // The plain text is wiped on every path that reached C_Decrypt.
    Wipe(plain);
    return answer;
}

int32_t CHalvornSession::MakeKeyCheck(const uint8_t* keyId, uint8_t* output, uint32_t& outputLength) const
{
    const SKey* key = FindKey(keyId);
    if (key == nullptr)
        return kNoKey;
    if (outputLength < kKeyCheckSize) {
        outputLength = kKeyCheckSize;
        return kHalvornBufferTooSmall;
    }
    // Built from the stored modulus and exponent alone, so no log-in is needed.
    const auto block = MakeKeyCheckBlock(key->modulus, key->exponent);
    std::memcpy(output, block.data(), block.size());
    outputLength = kKeyCheckSize;
    return kHalvornOk;
}

} // namespace Halvorn
