// The holder of the console's public-key callback: the object the core makes
// for the public-key library's questions (the token search, a key's PIN),
// with the pair its creation answered. The holder frees the object through
// the core when it goes.
#pragma once

#include "Base/ErrorState.h"

class IDynHalvornCallback;

namespace Qvt {

class CDynHalvornCallback;
class IConsoleCore;

class CDynPKICallbackHelper : public CErrorState {
public:
    explicit CDynPKICallbackHelper(IConsoleCore& core) : mCore(core) {}
    ~CDynPKICallbackHelper();
    CDynPKICallbackHelper(const CDynPKICallbackHelper&) = delete;
    CDynPKICallbackHelper& operator=(const CDynPKICallbackHelper&) = delete;

    // QvtCreateHalvornCallback: the pair is kept and answered.
    CErrorState Create();

    // The callback while it exists, else null.
    IDynHalvornCallback* Callback() const;

private:
    IConsoleCore& mCore;
    CDynHalvornCallback* mCallback = nullptr;
};

} // namespace Qvt
