/*
 * Serves the public-key library interface from a host's CDynHalvornHelper. Nearly every operation
 * goes through Call, which reads the holder's session and binding, invokes one CDynHalvorn entry
 * point with the session as its first argument, and maps the answer through MapHalvornResult.
 * Login and logout share one entry point, told apart by a final flag. The key-size, encrypt,
 * decrypt and key-check calls all pass the same flags word. Session refresh instead goes through
 * the holder's callback.
 */
#include "QvtCoreDLL/HalvornKeyLibrary.h"

#include "Shared/include/Halvorn/MapHalvornResult.h"

namespace Qvt {
namespace {

// Values the library takes without interpreting them: the session query's
// item, the flags word of the key operations and the key check's kind.
constexpr uint32_t kQueryRefreshItem = 3;
constexpr uint32_t kKeyOperationFlags = 0x20000;
constexpr uint32_t kKeyCheckKind = 1;

// The last argument of HalvornLogin selects logging in or out.
constexpr uint32_t kLogIn = 1;
constexpr uint32_t kLogOut = 0;

} // namespace

template <typename Entry, typename... Arguments>
CErrorState CHalvornKeyLibrary::Call(Entry CDynHalvorn::*entry, Arguments... arguments)
{
    // The session is read before the binding. A missing binding is reported as out of memory, and
    // no entry point is called.
    const uint32_t session = mHolder.GetSession();
    CDynHalvorn* binding = mHolder.GetBinding();
    if (binding == nullptr)
        return CErrorState(eQvtError_OutOfMemory);
    // The member pointer picks the entry point from the binding. The session goes first, followed
    // by the arguments in the order each method lists them.
    return MapHalvornResult(CDynHalvorn::Call(binding->*entry, session, arguments...));
}

CErrorState CHalvornKeyLibrary::QuerySessionRefresh(bool& refresh)
{
    uint32_t flag = 0;
    // The query's last argument is a zero written as uint32_t, so its type matches what the entry
    // point expects.
    const CErrorState error = Call(&CDynHalvorn::HalvornQuerySession, kQueryRefreshItem, &flag, uint32_t{0});
    // True only when the query succeeded and the flag came back nonzero. On failure the flag reads
    // false and the error is returned.
    refresh = error.IsntError() && flag != 0;
    return error;
}

CErrorState CHalvornKeyLibrary::RefreshSession()
{
    IDynHalvornCallback* callback = mHolder.Callback();
    // With no callback, no refresh happens and a default-constructed pair is returned.
    return callback != nullptr ? MapHalvornResult(callback->RefreshSession(&mHolder)) : CErrorState();
}

CErrorState CHalvornKeyLibrary::GetKeyInfo(const uint8_t* keyId, bool& loginNeeded)
{
    // Zero-initialized so needsLogin is 0 if the call writes nothing; loginNeeded is true only on
    // a successful answer.
    SPubKeyInfo info{};
    const CErrorState error = Call(&CDynHalvorn::HalvornGetKeyInfo, keyId, &info);
    loginNeeded = error.IsntError() && info.needsLogin != 0;
    return error;
}

CErrorState CHalvornKeyLibrary::Login(const uint8_t* keyId, const char* pin, uint32_t pinLength)
{
    return Call(&CDynHalvorn::HalvornLogin, keyId, pin, pinLength, kLogIn);
}

CErrorState CHalvornKeyLibrary::Logout(const uint8_t* keyId)
{
    // Logout uses the login entry point with a null pin of length 0 and the logout flag.
    return Call(&CDynHalvorn::HalvornLogin, keyId, static_cast<const char*>(nullptr), uint32_t{0}, kLogOut);
}

CErrorState CHalvornKeyLibrary::GetKeySizes(const uint8_t* keyId, uint32_t& size1, uint32_t& size2, uint32_t& size3)
{
    return Call(&CDynHalvorn::HalvornGetKeySizes, keyId, &size1, &size2, &size3, kKeyOperationFlags);
}

CErrorState CHalvornKeyLibrary::PublicEncrypt(const uint8_t* keyId, const uint8_t* input, uint32_t inputLength,
                                              uint8_t* output, uint32_t& outputLength)
{
    return Call(&CDynHalvorn::HalvornPublicEncrypt, keyId, input, inputLength, output, &outputLength,
                kKeyOperationFlags);
}

CErrorState CHalvornKeyLibrary::GetDecryptSize(const uint8_t* keyId, uint32_t& size1, uint32_t& size2,
                                               uint32_t& size3)
{
    return Call(&CDynHalvorn::HalvornGetDecryptSize, keyId, &size1, &size2, &size3, kKeyOperationFlags);
}

CErrorState CHalvornKeyLibrary::PrivateDecrypt(const uint8_t* keyId, const uint8_t* input, uint32_t inputLength,
                                               uint8_t* output, uint32_t& outputLength)
{
    return Call(&CDynHalvorn::HalvornPrivateDecrypt, keyId, input, inputLength, output, &outputLength,
                kKeyOperationFlags);
}

CErrorState CHalvornKeyLibrary::MakeKeyCheck(const uint8_t* keyId, uint8_t* check, uint32_t& length)
{
    // The fixed check kind comes before the caller's buffer. length is passed by address, so the
    // library can write back the size it used.
    return Call(&CDynHalvorn::HalvornMakeKeyCheck, keyId, kKeyCheckKind, check, &length, kKeyOperationFlags);
}

} // namespace Qvt
