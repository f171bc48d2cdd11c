// What programs and the public-key library Halvorn share: the library's
// answers, its key-info record SPubKeyInfo and the types of its entry
// points, which return a 32-bit answer and use the C calling convention.
#pragma once

#include <cstddef>
#include <cstdint>

// The library's answers that callers tell apart; any other value is a
// failure whose text the library gives (HalvornGetErrorText).
inline constexpr int32_t kHalvornOk = 0;
inline constexpr int32_t kHalvornCancelled = 1;
inline constexpr int32_t kHalvornMissingEntry = -499987; // the program found no such entry point
inline constexpr int32_t kHalvornWrongPin = -499989;
inline constexpr int32_t kHalvornBufferTooSmall = -499995;
inline constexpr int32_t kHalvornPromptFailed = -499998; // the program's PIN prompt failed
// Why no key could be listed: no session is open (none could be), the
// PKCS#11 module is missing or is no module, the module has no token.
inline constexpr int32_t kHalvornNoSession = -499971;
inline constexpr int32_t kHalvornNoModule = -499973;
inline constexpr int32_t kHalvornNotModule = -499974;
inline constexpr int32_t kHalvornNoToken = -499975;

// The key-info record: a key's identifier, its name and where it lives.
#pragma pack(push, 1)
struct SPubKeyInfo {
    uint8_t keyId[32];
    char name[129];       // UTF-8, NUL-terminated
    uint8_t needsLogin;   // non-zero: log in before the key is used
    uint32_t reserved1;   // not interpreted
    uint32_t reserved2;   // not interpreted
    uint32_t keyBits;     // the key's size in bits
    uint32_t reserved3;   // not interpreted
    char algorithm[17];   // "RSA"
    char location[129];   // the token or store, UTF-8, NUL-terminated
};
#pragma pack(pop)
static_assert(sizeof(SPubKeyInfo) == 324);
static_assert(offsetof(SPubKeyInfo, name) == 32);
static_assert(offsetof(SPubKeyInfo, needsLogin) == 161);
static_assert(offsetof(SPubKeyInfo, reserved1) == 162);
static_assert(offsetof(SPubKeyInfo, reserved2) == 166);
static_assert(offsetof(SPubKeyInfo, keyBits) == 170);
static_assert(offsetof(SPubKeyInfo, reserved3) == 174);
static_assert(offsetof(SPubKeyInfo, algorithm) == 178);
static_assert(offsetof(SPubKeyInfo, location) == 195);

// The entry points by ordinal.
extern "C" {
using PFN_HalvornOpenSession = int32_t (*)(uint32_t* session, const char* modulePath);             // 3
using PFN_HalvornRefreshSession = int32_t (*)(uint32_t session);                                    // 48
using PFN_HalvornCloseSession = int32_t (*)(uint32_t session);                                      // 6
using PFN_HalvornQuerySession = int32_t (*)(uint32_t session, uint32_t item, uint32_t* flag,
                                            uint32_t reserved);                                     // 33
using PFN_HalvornGetKeyInfo = int32_t (*)(uint32_t session, const uint8_t* keyId, SPubKeyInfo* info); // 37
using PFN_HalvornEnumKeys = int32_t (*)(uint32_t session, SPubKeyInfo* infos, uint32_t* count,
                                        uint32_t selection1, uint32_t selection2,
                                        uint32_t selection3);                                       // 15
using PFN_HalvornLogin = int32_t (*)(uint32_t session, const uint8_t* keyId, const char* pin,
                                     uint32_t pinLength, uint32_t login);                           // 12
using PFN_HalvornGetSizes = int32_t (*)(uint32_t session, const uint8_t* keyId, uint32_t* size1,
                                        uint32_t* size2, uint32_t* size3, uint32_t flags);          // 44, 10
using PFN_HalvornCrypt = int32_t (*)(uint32_t session, const uint8_t* keyId, const uint8_t* input,
                                     uint32_t inputLength, uint8_t* output, uint32_t* outputLength,
                                     uint32_t flags);                                               // 17, 16
using PFN_HalvornMakeKeyCheck = int32_t (*)(uint32_t session, const uint8_t* keyId, uint32_t kind,
                                            uint8_t* output, uint32_t* outputLength,
                                            uint32_t flags);                                        // 28
using PFN_HalvornGetErrorText = int32_t (*)(int32_t answer, char* text, uint32_t textSize);         // 26
// An entry point the system resolves and never calls.
using PFN_HalvornUnused = int32_t (*)();
}
