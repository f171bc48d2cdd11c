/*
 * Owns the core-made public-key callback. Create asks the core for it once and keeps the answer as
 * this object's error state; the destructor hands any callback back to the core.
 */
#include "QvtMainUI/PKICallbackHelper.h"

#include "Base/QvtAssert.h"
#include "QvtCoreDLL/Ui/HalvornCallback.h"
#include "QvtMainUI/ConsoleCore.h"

namespace Qvt {

CDynPKICallbackHelper::~CDynPKICallbackHelper()
{
    if (mCallback != nullptr)
        IgnoreError(mCore.QvtFreeHalvornCallback(mCallback), "a destructor has nobody to tell");
    mCallback = nullptr;
}

CErrorState CDynPKICallbackHelper::Create()
{
    QVT_ASSERT(mCallback == nullptr);
    SetErrorState(mCore.QvtCreateHalvornCallback(&mCallback));
    return ErrorState();
}

IDynHalvornCallback* CDynPKICallbackHelper::Callback() const
{
    return mCallback;
}

} // namespace Qvt
