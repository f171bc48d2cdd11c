// The public-key library as image users ask for it, over a host's holder:
// every call runs in the holder's session (its callback searches the tokens
// first when none is open) through the holder's binding, and every answer
// becomes an error pair through MapHalvornResult. The analyst and the mount
// road hand it to the control file's users.
#pragma once

#include <cstdint>

#include "Shared/Image/PublicKeyLibrary.h"
#include "Shared/include/Halvorn/DynHalvornHelper.h"

namespace Qvt {

class CHalvornKeyLibrary final : public IPublicKeyLibrary {
public:
    explicit CHalvornKeyLibrary(CDynHalvornHelper& holder) : mHolder(holder) {}

    CErrorState QuerySessionRefresh(bool& refresh) override;
    CErrorState RefreshSession() override;
    CErrorState GetKeyInfo(const uint8_t* keyId, bool& loginNeeded) override;
    CErrorState Login(const uint8_t* keyId, const char* pin, uint32_t pinLength) override;
    CErrorState Logout(const uint8_t* keyId) override;
    CErrorState GetKeySizes(const uint8_t* keyId, uint32_t& size1, uint32_t& size2, uint32_t& size3) override;
    CErrorState PublicEncrypt(const uint8_t* keyId, const uint8_t* input, uint32_t inputLength, uint8_t* output,
                              uint32_t& outputLength) override;
    CErrorState GetDecryptSize(const uint8_t* keyId, uint32_t& size1, uint32_t& size2, uint32_t& size3) override;
    CErrorState PrivateDecrypt(const uint8_t* keyId, const uint8_t* input, uint32_t inputLength, uint8_t* output,
                               uint32_t& outputLength) override;
    CErrorState MakeKeyCheck(const uint8_t* keyId, uint8_t* check, uint32_t& length) override;

private:
    // Calls the entry point in the holder's session with `arguments`.
    template <typename Entry, typename... Arguments>
    CErrorState Call(Entry CDynHalvorn::*entry, Arguments... arguments);

    CDynHalvornHelper& mHolder;
};

} // namespace Qvt
