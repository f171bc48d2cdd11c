/*
 * Runs a creator's work on a thread of its own and turns whatever the work throws into the
 * context's error. RunCreatorOnWorker builds a CCreatorWorker over the context and its invoker,
 * then starts the thread with Execute as its body. It then blocks in the wait's Run until the body
 * calls Wake. Notify and Synchronize carry the worker's calls back through that same invoker.
 * MapCreatorException is the shared translation, used by Execute and also by the progress page for
 * a creator that runs inline.
 */
#include "QvtCoreDLL/Wizard/Frame/CreatorWorker.h"

#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "Base/QvtAssert.h"
#include "Platform/Ui/UiExceptions.h"
#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"
#include "QvtCoreDLL/Wizard/Frame/WizardSeams.h"

namespace Qvt {

bool CCreatorWorker::Notify(uint8_t kind, uint32_t value, std::string_view text)
{
    if (mApplicationEnding)
        return true;
    if (mContext.notifyCallback == nullptr)
        return false;
    bool stop = false;
    // The lambda writes stop by reference; Synchronize waits for it, so stop holds the callback's
    // answer when it is returned.
    mInvoker.Synchronize(
        [&] { stop = mContext.notifyCallback(mContext.notifyCallbackParam, kind, value, text); });
    return stop;
}

void CCreatorWorker::Synchronize(const std::function<void()>& call)
{
    mInvoker.Synchronize(call);
}

void CCreatorWorker::Execute(const std::function<void(CCreatorWorker&)>& work, std::string_view failureLine)
{
    SCreatorFailure failure;
    try {
        work(*this);
        return;
    } catch (...) {
        failure = MapCreatorException(std::current_exception());
    }
    mContext.error = failure.error;
    if (failure.silent)
        return;
    try {
        // The exception's own line, when it has one, comes before the creator's failure line.
        if (!failure.line.empty())
            (void)Notify(kNotifyError, 0, failure.line);
        (void)Notify(kNotifyError, 0, failureLine);
    } catch (...) {
        // The user interface failed to take the lines; the result stands.
    }
}

std::thread StartWorkerThread(std::function<void()> body)
{
    return std::thread(std::move(body));
}

void RunCreatorOnWorker(WizardContext& context, std::string_view failureLine,
                        const std::function<void(CCreatorWorker&)>& work, const WorkerThreadStart& startThread)
{
    QVT_ASSERT(context.uiInvoker != nullptr);
    CCreatorWorker worker(context, *context.uiInvoker);
    const std::unique_ptr<IUiWait> ended = context.uiInvoker->NewWait();
    std::thread thread;
    try {
        thread = startThread([&] {
            worker.Execute(work, failureLine);
            // Wake comes after Execute, so context.error is already written when the
            // user-interface thread leaves Run.
            ended->Wake();
        });
    } catch (const std::system_error&) {
        context.error.SetError(eQvtError_OutOfMemory, 0);
        return;
    } catch (const std::bad_alloc&) {
        context.error.SetError(eQvtError_OutOfMemory, 0);
        return;
    }
    ended->Run([&worker] { worker.ApplicationEnding(); });
    // The thread's lambda refers to worker and ended by reference, and both are local here. The
    // join keeps them alive until the thread has finished.
    thread.join();
}

SCreatorFailure MapCreatorException(std::exception_ptr raised)
{
    try {
        std::rethrow_exception(raised);
    } catch (const Ui::EAbort&) {
        return {{eQvtError_Cancelled, 0}, {}, true};
    } catch (const CComboError& carried) {
        // A pair that says nothing went wrong still ended the work.
        const CErrorState error = carried.ErrorState();
        // For example, a CComboError whose pair is no error still becomes the unknown error, so
        // the run never looks successful.
        return {error.IsError() ? error : CErrorState(eQvtError_Unknown, 0), {}, false};
    } catch (const Ui::Exception& exception) {
        return {{eQvtError_Unknown, 0}, exception.Message(), false};
    } catch (const std::bad_alloc&) {
        return {{eQvtError_OutOfMemory, 0}, {}, false};
    } catch (...) {
        return {{eQvtError_Unknown, 0}, {}, false};
    }
}

} // namespace Qvt
