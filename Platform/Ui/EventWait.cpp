/*
 * Waits on the UI thread in a nested QEventLoop until Wake, from any thread, queues a call that
 * quits it.
 */
#include "Platform/Ui/EventWait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>

#include "Base/QvtAssert.h"

namespace Qvt::Ui {

CEventWait::CEventWait() : mContext(std::make_unique<QObject>()) {}

// Queued calls to the context that never ran die with it.
CEventWait::~CEventWait() = default;

void CEventWait::Wake()
{
    mWoken = true;
    // Queued rather than direct, so the quit runs inside the loop's exec even when Wake races with
    // Run between its check of mWoken and the loop's creation.
    QMetaObject::invokeMethod(
        mContext.get(),
        [context = mContext.get()] {
            if (auto* loop = context->findChild<QEventLoop*>(QString(), Qt::FindDirectChildrenOnly))
                loop->quit();
        },
        Qt::QueuedConnection);
}

bool CEventWait::Run()
{
    QVT_ASSERT(QCoreApplication::instance() != nullptr &&
               QCoreApplication::instance()->thread() == mContext->thread());
    if (mWoken)
        return true;
    QEventLoop* loop = new QEventLoop(mContext.get());
    loop->exec();
    delete loop;
    return mWoken;
}

} // namespace Qvt::Ui
