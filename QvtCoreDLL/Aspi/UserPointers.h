// A buffer of this process as a 32-bit field of a request record carries it:
// a token that names the buffer from its registration until the token dies.
// The ASPI managers and the VWIN32 service resolve the token back to the
// memory; 0 stays null.
#pragma once

#include <cstdint>

#include "Shared/DriverAPI/DriverRecords.h"

namespace Qvt {

class CUserPointerToken {
public:
    // A null `data` gets the token 0. Running out of tokens throws
    // std::bad_alloc.
    CUserPointerToken(void* data, uint32_t length);
    ~CUserPointerToken();
    CUserPointerToken(const CUserPointerToken&) = delete;
    CUserPointerToken& operator=(const CUserPointerToken&) = delete;

    QvtUserPtr32 Token() const { return mToken; }

private:
    QvtUserPtr32 mToken;
};

// The buffer behind a live token; false (and null, 0) for 0 or a token that
// names nothing.
bool ResolveUserPointer(QvtUserPtr32 token, void*& data, uint32_t& length);

} // namespace Qvt
