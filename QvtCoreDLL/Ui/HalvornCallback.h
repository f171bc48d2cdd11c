// The core's side of the public-key library: the callback object through
// which the library's users open or refresh the holder's session (the token
// search, under the busy dialog) and ask the user for a key's PIN with the
// passphrase prompt. Hosts create and free it with the core's exports and
// put it into their holder.
#pragma once

#include <cstdint>
#include <string>

#include "QvtCoreDLL/Settings/Pkcs11ModuleSetting.h"
#include "Shared/include/Halvorn/DynHalvornCallback.h"

namespace Qvt {

class CDynHalvornCallback : public IDynHalvornCallback {
public:
    int32_t RefreshSession(CDynHalvornHelper* holder) override;
    int32_t AskKeyPassphrase(CDynHalvornHelper* holder, uint8_t* buffer, uint32_t* length, uint32_t unused,
                             const uint8_t* keyId, SHalvornPromptOptions* otherData) override;
};

} // namespace Qvt
