// One session of the library: a PKCS#11 module, a read-only session on each
// initialised token present at the last search, and the RSA keys found
// there, each named by its CKA_ID padded with zeros to 32 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "External/Halvorn/Pkcs11Module.h"
#include "Shared/include/Halvorn/HalvornTypes.h"

namespace Halvorn {

using KeyId = std::array<uint8_t, 32>;

class CHalvornSession {
public:
    explicit CHalvornSession(std::shared_ptr<CPkcs11Module> module);
    ~CHalvornSession();
    CHalvornSession(const CHalvornSession&) = delete;
    CHalvornSession& operator=(const CHalvornSession&) = delete;

    // Searches the tokens again. 0, or kNoToken when none is present.
    int32_t Search();
    // Whether the slots with a token, or their serial numbers, changed since
    // the last search.
    bool TokensChanged() const;

    int32_t GetKeyInfo(const uint8_t* keyId, SPubKeyInfo& info) const;
    int32_t EnumKeys(SPubKeyInfo* infos, uint32_t& count) const;
    int32_t Login(const uint8_t* keyId, const char* pin, uint32_t pinLength);
    int32_t Logout(const uint8_t* keyId);
    // The modulus length in bytes.
    int32_t KeyLength(const uint8_t* keyId, uint32_t& length) const;
    int32_t PublicEncrypt(const uint8_t* keyId, const uint8_t* input, uint32_t inputLength, uint8_t* output,
                          uint32_t& outputLength);
    int32_t PrivateDecrypt(const uint8_t* keyId, const uint8_t* input, uint32_t inputLength, uint8_t* output,
                           uint32_t& outputLength);
    int32_t MakeKeyCheck(const uint8_t* keyId, uint8_t* output, uint32_t& outputLength) const;

private:
    struct SToken {
        CK_SLOT_ID slot;
        std::string serial;
        std::string label;
        bool loginRequired;
        CK_SESSION_HANDLE session;
    };
    struct SKey {
        KeyId id;
        std::vector<uint8_t> rawId;
        size_t token; // index into mTokens
        CK_OBJECT_HANDLE publicKey;
        std::string label;
        std::vector<uint8_t> modulus;
        std::vector<uint8_t> exponent;
    };
    using TokenSeen = std::pair<CK_SLOT_ID, std::string>;

    int32_t SeenTokens(std::vector<TokenSeen>& seen, std::vector<CK_TOKEN_INFO>* infos) const;
    const SKey* FindKey(const uint8_t* keyId) const;
    bool NeedsLogin(const SToken& token) const;
    void FillInfo(const SKey& key, SPubKeyInfo& info) const;
    void CloseTokens(std::vector<SToken>& tokens);

    std::shared_ptr<CPkcs11Module> mModule;
    std::vector<SToken> mTokens;
    std::vector<SKey> mKeys;
};

} // namespace Halvorn
