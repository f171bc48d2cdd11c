// The library's entry points, one C symbol per ordinal (Halvorn.ordinals),
// over the table of open sessions. One lock serialises every call; no
// exception leaves the library.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "External/Halvorn/HalvornAnswers.h"
#include "External/Halvorn/HalvornSession.h"

// Exposes the library as plain C functions, each exported under an ordinal name, over one
// process-wide table that owns every open CHalvornSession by a non-zero handle. Opening a session
// acquires the PKCS#11 module and runs the session's first token search, and only then stores the
// session under a fresh handle. Every other call except the error text goes through WithSession.
// WithSession finds the handle under the table lock and passes the session to a lambda, which
// checks the caller's pointers and forwards the call. The two size calls share GetSizes.
#define HALVORN_EXPORT extern "C" __attribute__((visibility("default")))

namespace Halvorn {
namespace {

// Owns each open session by its handle. lastHandle is the last handle given out, and the search
// for the next one starts from it. The table is only touched with lock held.
struct SSessionTable {
    std::mutex lock;
    std::map<uint32_t, std::unique_ptr<CHalvornSession>> sessions;
    uint32_t lastHandle = 0;
};

// Built on first use and shared by every later call. Initialisation of a function-local static is
// thread-safe in C++.
SSessionTable& Table()
{
    static SSessionTable table;
    return table;
}

// Runs `body` under the lock with the session `handle`.
template <typename Body>
int32_t WithSession(uint32_t handle, Body body) noexcept
{
    try {
        SSessionTable& table = Table();
        std::lock_guard guard(table.lock);
        // Handle 0 is never given out, so it always answers kNoSession. The lookup and the body
        // run under one lock, so another call cannot close a session while it is in use.
        const auto found = table.sessions.find(handle);
        if (handle == 0 || found == table.sessions.end())
            return kNoSession;
        // The body may use the table directly, as the close call does, because the lock is already
        // held. It must not call WithSession again, because that would lock the same std::mutex
        // twice.
        return body(*found->second);
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    } catch (...) {
        return kTokenFailed;
    }
}

// Serves both size calls from one length k, the modulus in significant bytes. With k = 128,
// encryption reports 86, 128, 128 and decryption reports 128, 86, 128. Search keeps only keys with
// more than 42 such bytes, so k - 42 cannot wrap.
int32_t GetSizes(uint32_t session, const uint8_t* keyId, uint32_t* size1, uint32_t* size2, uint32_t* size3,
                 bool forDecryption)
{
    // A null pointer is still answered through WithSession, so an unknown session gets kNoSession
    // before it gets kBadArgument.
    if (keyId == nullptr || size1 == nullptr || size2 == nullptr || size3 == nullptr)
        return WithSession(session, [](CHalvornSession&) { return kBadArgument; });
    return WithSession(session, [&](CHalvornSession& s) {
        uint32_t k = 0;
        const int32_t answer = s.KeyLength(keyId, k);
        // The outputs stay untouched on any failure.
        if (answer == kHalvornOk) {
            *size1 = forDecryption ? k : k - 42;
            *size2 = forDecryption ? k - 42 : k;
            *size3 = k;
        }
        return answer;
    });
}

} // namespace
} // namespace Halvorn

using namespace Halvorn;

// HalvornOpenSession
HALVORN_EXPORT int32_t Halvorn_Ordinal_3(uint32_t* session, const char* modulePath)
{
    if (session == nullptr)
        return kBadArgument;
    try {
        SSessionTable& table = Table();
        // The lock is taken before the module is acquired because the registry of modules in use
        // is guarded by this same lock.
        std::lock_guard guard(table.lock);
        std::shared_ptr<CPkcs11Module> module;
        if (const int32_t answer = CPkcs11Module::Acquire(modulePath, module); answer != kHalvornOk)
            return answer;
        auto opened = std::make_unique<CHalvornSession>(std::move(module));
        // A failed search returns here and destroys opened, which drops its hold on the module
        // just as a close would. *session is not written.
        if (const int32_t answer = opened->Search(); answer != kHalvornOk)
            return answer;
        // Skips 0 and any handle still in use. After 4294967295 the counter wraps to 0, which is
        // skipped, so the next handle is 1 unless 1 is still open.
        do {
            ++table.lastHandle;
        } while (table.lastHandle == 0 || table.sessions.contains(table.lastHandle));
        table.sessions.emplace(table.lastHandle, std::move(opened));
        *session = table.lastHandle;
        return kHalvornOk;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    } catch (...) {
        return kTokenFailed;
    }
}

// HalvornCloseSession
HALVORN_EXPORT int32_t Halvorn_Ordinal_6(uint32_t session)
{
    // Erasing destroys the session, whose destructor closes its PKCS#11 sessions. The lookup's
    // iterator is not used after this.
    return WithSession(session, [&](CHalvornSession&) {
        // Closed under the lock: the last session of a module finalises it.
        Table().sessions.erase(session);
        return kHalvornOk;
    });
}

// HalvornRefreshSession
HALVORN_EXPORT int32_t Halvorn_Ordinal_48(uint32_t session)
{
    // Search replaces the tokens and keys. If it answers kNoToken, the handle stays valid but
    // names no keys until a later refresh finds a token.
    return WithSession(session, [](CHalvornSession& s) { return s.Search(); });
}

// HalvornQuerySession
HALVORN_EXPORT int32_t Halvorn_Ordinal_33(uint32_t session, uint32_t, uint32_t* flag, uint32_t)
{
    // The two unnamed parameters are ignored. flag becomes 1 when the token list differs from the
    // last search or cannot be read.
    return WithSession(session, [&](CHalvornSession& s) {
        if (flag == nullptr)
            return kBadArgument;
        *flag = s.TokensChanged() ? 1 : 0;
        return kHalvornOk;
    });
}

// HalvornGetKeyInfo
HALVORN_EXPORT int32_t Halvorn_Ordinal_37(uint32_t session, const uint8_t* keyId, SPubKeyInfo* info)
{
    return WithSession(session, [&](CHalvornSession& s) {
        return keyId == nullptr || info == nullptr ? kBadArgument : s.GetKeyInfo(keyId, *info);
    });
}

// HalvornEnumKeys
HALVORN_EXPORT int32_t Halvorn_Ordinal_15(uint32_t session, SPubKeyInfo* infos, uint32_t* count, uint32_t, uint32_t,
                                          uint32_t)
{
    return WithSession(session, [&](CHalvornSession& s) {
        // A null infos array asks only for the number of keys, so only count must be present.
        return count == nullptr ? kBadArgument : s.EnumKeys(infos, *count);
    });
}

// HalvornLogin
HALVORN_EXPORT int32_t Halvorn_Ordinal_12(uint32_t session, const uint8_t* keyId, const char* pin,
                                          uint32_t pinLength, uint32_t login)
{
    return WithSession(session, [&](CHalvornSession& s) {
        if (keyId == nullptr)
            return kBadArgument;
        // A zero login means log out, and then pin and pinLength are not used.
        return login != 0 ? s.Login(keyId, pin, pinLength) : s.Logout(keyId);
    });
}

// HalvornGetKeySizes
HALVORN_EXPORT int32_t Halvorn_Ordinal_44(uint32_t session, const uint8_t* keyId, uint32_t* size1, uint32_t* size2,
                                          uint32_t* size3, uint32_t)
{
    return GetSizes(session, keyId, size1, size2, size3, false);
}

// HalvornGetDecryptSize
HALVORN_EXPORT int32_t Halvorn_Ordinal_10(uint32_t session, const uint8_t* keyId, uint32_t* size1, uint32_t* size2,
                                          uint32_t* size3, uint32_t)
{
    return GetSizes(session, keyId, size1, size2, size3, true);
}

// HalvornPublicEncrypt
HALVORN_EXPORT int32_t Halvorn_Ordinal_17(uint32_t session, const uint8_t* keyId, const uint8_t* input,
                                          uint32_t inputLength, uint8_t* output, uint32_t* outputLength, uint32_t)
{
    return WithSession(session, [&](CHalvornSession& s) {
        if (keyId == nullptr || input == nullptr || output == nullptr || outputLength == nullptr)
            return kBadArgument;
        // outputLength is in-out: the buffer's size goes in, and the bytes written or the size
        // needed come out.
        return s.PublicEncrypt(keyId, input, inputLength, output, *outputLength);
    });
}

// HalvornPrivateDecrypt
HALVORN_EXPORT int32_t Halvorn_Ordinal_16(uint32_t session, const uint8_t* keyId, const uint8_t* input,
                                          uint32_t inputLength, uint8_t* output, uint32_t* outputLength, uint32_t)
{
    return WithSession(session, [&](CHalvornSession& s) {
        if (keyId == nullptr || input == nullptr || output == nullptr || outputLength == nullptr)
            return kBadArgument;
        return s.PrivateDecrypt(keyId, input, inputLength, output, *outputLength);
    });
}

// HalvornMakeKeyCheck
HALVORN_EXPORT int32_t Halvorn_Ordinal_28(uint32_t session, const uint8_t* keyId, uint32_t, uint8_t* output,
                                          uint32_t* outputLength, uint32_t)
{
    return WithSession(session, [&](CHalvornSession& s) {
        if (keyId == nullptr || output == nullptr || outputLength == nullptr)
            return kBadArgument;
        return s.MakeKeyCheck(keyId, output, *outputLength);
    });
}

// HalvornGetErrorText
HALVORN_EXPORT int32_t Halvorn_Ordinal_26(int32_t answer, char* text, uint32_t textSize)
{
    // Needs no session, so it runs without the table lock.
    try {
        return ErrorText(answer, text, textSize);
    } catch (...) {
        return kOutOfMemory;
    }
}
