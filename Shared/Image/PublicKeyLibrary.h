// What image users ask of the outside public-key library, which keeps keys on
// smart cards and in certificates and encrypts and decrypts image keys with
// them. CHalvornKeyLibrary implements it over the host program's holder of
// the library: every call runs in the holder's open session (opening one
// first when there is none), and every answer of the library comes back as
// an error pair (0 success, 1 -99987, -499989 -99940, -499995 -99980, any
// other value -99500 with the value as the system word). Lengths marked in/out go in as the size of the
// caller's buffer and come back as the bytes the library wrote or needs.
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"

namespace Qvt {

// A key of the library is named by a 32-byte identifier.
inline constexpr uint32_t kPublicKeyIdSize = 32;

class IPublicKeyLibrary {
public:
    // Whether the tokens must be searched again before the next key is used.
    virtual CErrorState QuerySessionRefresh(bool& refresh) = 0;
    // Searches the tokens again (the host's session search).
    virtual CErrorState RefreshSession() = 0;
    // Whether the key needs a log-in before use.
    virtual CErrorState GetKeyInfo(const uint8_t* keyId, bool& loginNeeded) = 0;
    // Logs in to the key with its PIN or passphrase, and out again.
    virtual CErrorState Login(const uint8_t* keyId, const char* pin, uint32_t pinLength) = 0;
    virtual CErrorState Logout(const uint8_t* keyId) = 0;
    // Size 1 bounds the cipher keys the key can carry; size 2 is the size of
    // what PublicEncrypt writes.
    virtual CErrorState GetKeySizes(const uint8_t* keyId, uint32_t& size1, uint32_t& size2,
                                    uint32_t& size3) = 0;
    virtual CErrorState PublicEncrypt(const uint8_t* keyId, const uint8_t* input,
                                      uint32_t inputLength, uint8_t* output,
                                      uint32_t& outputLength) = 0;
    // Size 1 is the buffer PrivateDecrypt needs.
    virtual CErrorState GetDecryptSize(const uint8_t* keyId, uint32_t& size1, uint32_t& size2,
                                       uint32_t& size3) = 0;
    virtual CErrorState PrivateDecrypt(const uint8_t* keyId, const uint8_t* input,
                                       uint32_t inputLength, uint8_t* output,
                                       uint32_t& outputLength) = 0;
    // A block that is the same for the same key each time (at most 128
    // bytes); encrypted under the image key it proves that a decrypted key
    // is the image's.
    virtual CErrorState MakeKeyCheck(const uint8_t* keyId, uint8_t* check, uint32_t& length) = 0;

protected:
    ~IPublicKeyLibrary() = default;
};

} // namespace Qvt
