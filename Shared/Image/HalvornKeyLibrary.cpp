/*
 * Runs each key operation as a single call into a dynamically bound library through the helper in
 * mHolder. Call gets the helper's session and binding, calls the chosen binding entry with the
 * session first and the caller's arguments after it, and turns the library's result into an error
 * pair. Outputs reach the caller only through the pointers handed to the entry. RefreshSession
 * does not use the binding at all and goes through the helper's callback instead.
 */
#include "Shared/Image/HalvornKeyLibrary.h"

#include "Shared/include/Halvorn/DynHalvornHelper.h"
#include "Shared/include/Halvorn/MapHalvornResult.h"

namespace Qvt {
namespace {

// What the library's size, crypt and check calls take as their last word.
constexpr uint32_t kKeyUse = 0x20000;
// HalvornQuerySession's item: whether the tokens must be searched again.
constexpr uint32_t kRefreshItem = 3;
// HalvornMakeKeyCheck's kind of block.
constexpr uint32_t kCheckKind = 1;

// The binding's `entry` on the holder's session (opened first when there is
// none) with `arguments`, as an error pair.
template <typename Entry, typename... Arguments>
CErrorState Call(CDynHalvornHelper& holder, Entry CDynHalvorn::*entry, Arguments... arguments)
{
    const uint32_t session = holder.GetSession();
    CDynHalvorn* binding = holder.GetBinding();
    // Without a binding nothing is called, and the result is an out-of-memory error.
    if (binding == nullptr)
        return CErrorState(eQvtError_OutOfMemory);
    return MapHalvornResult(CDynHalvorn::Call(binding->*entry, session, arguments...));
}

} // namespace

CErrorState CHalvornKeyLibrary::QuerySessionRefresh(bool& refresh)
{
    uint32_t flag = 0;
    const CErrorState error = Call(mHolder, &CDynHalvorn::HalvornQuerySession, kRefreshItem, &flag, 0u);
    // `refresh` is set even on failure, to false, so the caller never sees a stale value.
    refresh = error.IsntError() && flag != 0;
    return error;
}

CErrorState CHalvornKeyLibrary::RefreshSession()
{
    IDynHalvornCallback* callback = mHolder.Callback();
    // With no callback there is nothing to refresh, and the call counts as success.
    return callback != nullptr ? MapHalvornResult(callback->RefreshSession(&mHolder)) : CErrorState();
}

CErrorState CHalvornKeyLibrary::GetKeyInfo(const uint8_t* keyId, bool& loginNeeded)
{
    SPubKeyInfo info{};
    const CErrorState error = Call(mHolder, &CDynHalvorn::HalvornGetKeyInfo, keyId, &info);
    // As with the refresh flag, `loginNeeded` is false whenever the query fails.
    loginNeeded = error.IsntError() && info.needsLogin != 0;
    return error;
}

CErrorState CHalvornKeyLibrary::Login(const uint8_t* keyId, const char* pin, uint32_t pinLength)
{
    return Call(mHolder, &CDynHalvorn::HalvornLogin, keyId, pin, pinLength, 1u);
}

CErrorState CHalvornKeyLibrary::Logout(const uint8_t* keyId)
{
    // Logout uses the same entry as Login, with no PIN, length 0 and a last argument of 0 where
    // Login passes 1.
    return Call(mHolder, &CDynHalvorn::HalvornLogin, keyId, static_cast<const char*>(nullptr), 0u, 0u);
}

CErrorState CHalvornKeyLibrary::GetKeySizes(const uint8_t* keyId, uint32_t& size1, uint32_t& size2,
                                            uint32_t& size3)
{
    return Call(mHolder, &CDynHalvorn::HalvornGetKeySizes, keyId, &size1, &size2, &size3, kKeyUse);
}

CErrorState CHalvornKeyLibrary::PublicEncrypt(const uint8_t* keyId, const uint8_t* input, uint32_t inputLength,
                                              uint8_t* output, uint32_t& outputLength)
{
    return Call(mHolder, &CDynHalvorn::HalvornPublicEncrypt, keyId, input, inputLength, output, &outputLength,
                kKeyUse);
}

CErrorState CHalvornKeyLibrary::GetDecryptSize(const uint8_t* keyId, uint32_t& size1, uint32_t& size2,
                                               uint32_t& size3)
{
    return Call(mHolder, &CDynHalvorn::HalvornGetDecryptSize, keyId, &size1, &size2, &size3, kKeyUse);
}

CErrorState CHalvornKeyLibrary::PrivateDecrypt(const uint8_t* keyId, const uint8_t* input, uint32_t inputLength,
                                               uint8_t* output, uint32_t& outputLength)
{
    return Call(mHolder, &CDynHalvorn::HalvornPrivateDecrypt, keyId, input, inputLength, output, &outputLength,
                kKeyUse);
}

CErrorState CHalvornKeyLibrary::MakeKeyCheck(const uint8_t* keyId, uint8_t* check, uint32_t& length)
{
    // The block kind comes before the buffer, and `length` is handed over by address together with
    // it.
    return Call(mHolder, &CDynHalvorn::HalvornMakeKeyCheck, keyId, kCheckKind, check, &length, kKeyUse);
}

CErrorState CHalvornKeyLibrary::EnumKeys(SPubKeyInfo* infos, uint32_t& count, uint32_t selector1, uint32_t selector2,
                                         uint32_t selector3)
{
    // The only call here without a key id; the selectors are passed through unchanged, and `count`
    // is handed over by address.
    return Call(mHolder, &CDynHalvorn::HalvornEnumKeys, infos, &count, selector1, selector2, selector3);
}

} // namespace Qvt
