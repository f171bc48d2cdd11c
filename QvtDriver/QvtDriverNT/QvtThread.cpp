/*
 * Forwards each thread call to an implementation object that the common implementation factory
 * makes at construction. The factory's outcome becomes this object's error pair. The destructor
 * gives the implementation back only when one was made. Every call except IsRunning asserts that
 * the implementation exists.
 */
#include "QvtDriver/QvtDriverNT/QvtThread.h"

#include "Base/QvtAssert.h"
#include "Shared/Common/ImpFactory.h"

namespace Qvt {

CQvtThread::CQvtThread()
{
    CCommonImpFactory* factory = CCommonImpFactory::Instance();
    QVT_ASSERT(factory);
    SetErrorState(factory->CreateThreadImp(&mImp));
}

CQvtThread::~CQvtThread()
{
    if (mImp != nullptr)
        CCommonImpFactory::Instance()->DestroyThreadImp(&mImp);
}

bool CQvtThread::IsRunning() const
{
    // Answers false, rather than dereferencing null, when making the implementation failed.
    return mImp != nullptr && mImp->IsRunning();
}

CErrorState CQvtThread::Start(uint32_t taskSlots)
{
    QVT_ASSERT(mImp);
    return mImp->Start(taskSlots);
}

void CQvtThread::Stop()
{
    QVT_ASSERT(mImp);
    mImp->Stop();
}

CErrorState CQvtThread::QueueTask(CThreadImp::ThreadCallbackFunc function, void* data)
{
    QVT_ASSERT(mImp);
    return mImp->QueueCallback(function, data);
}

CErrorState CQvtThread::QueueOfferedTask(CThreadImp::ThreadCallbackFunc function, void* data)
{
    QVT_ASSERT(mImp);
    return mImp->QueueCallbackOffered(function, data);
}

} // namespace Qvt
