// The image users' view of the public-key library (IPublicKeyLibrary) over a
// host's holder: every call takes the holder's session (the holder's
// callback searches the tokens first when there is none), goes to the
// library by ordinal, and its answer becomes an error pair the one way
// every caller maps it; an entry point the library lacks answers as
// -499987 ({-99500, -499987}).
#pragma once

#include <cstdint>

#include "Shared/Image/PublicKeyLibrary.h"

class CDynHalvornHelper;
struct SPubKeyInfo;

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

    // HalvornEnumKeys, for the wizards' key list: with `infos` null the
    // number of keys into `count`; with room for `count` records, the
    // records and their number. The selectors go to the library unchanged.
    CErrorState EnumKeys(SPubKeyInfo* infos, uint32_t& count, uint32_t selector1, uint32_t selector2,
                         uint32_t selector3);

private:
    CDynHalvornHelper& mHolder;
};

} // namespace Qvt
