// The one way a creator that takes long (file disk, image wiper, both CD
// creators) runs: its work goes to a thread of its own, while the
// user-interface thread, still inside the progress page, serves the
// worker's synchronised calls and the window's events until the work ends.
// Every report runs the context's notify callback on the user-interface
// thread and waits for it, so reports arrive in order and each answer
// reflects a stop the user confirmed before it.
//
// What the work throws is caught on the worker and becomes the run's result:
//   Ui::EAbort (the silent abort)   {-99987, 0}, no line
//   CComboError                     its pair
//   Ui::Exception                   {-99910, 0}, a kind-3 line with its text
//   std::bad_alloc                  {-99998, 0}
//   anything else                   {-99910, 0}
// and, except after the silent abort, the creator's failure line (kind 3).
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "Base/ErrorState.h"

namespace Qvt {

class IUiInvoker;
struct WizardContext;

// The running worker, as the creator's work sees it.
class CCreatorWorker {
public:
    CCreatorWorker(WizardContext& context, IUiInvoker& invoker) : mContext(context), mInvoker(invoker) {}
    CCreatorWorker(const CCreatorWorker&) = delete;
    CCreatorWorker& operator=(const CCreatorWorker&) = delete;

    WizardContext& Context() const { return mContext; }
    // A report through the context's notify callback, run on the
    // user-interface thread; true: stop. Without a callback nothing is
    // reported (false); once the application is ending every report answers
    // true without reaching the user interface.
    bool Notify(uint8_t kind, uint32_t value, std::string_view text);
    // Any other call that must run on the user-interface thread.
    void Synchronize(const std::function<void()>& call);

    // The worker's body: the work inside the exception guard above.
    void Execute(const std::function<void(CCreatorWorker&)>& work, std::string_view failureLine);
    void ApplicationEnding() { mApplicationEnding = true; }

private:
    WizardContext& mContext;
    IUiInvoker& mInvoker;
    std::atomic<bool> mApplicationEnding{false};
};

// Starts the thread that runs `body`; throws std::system_error (or
// std::bad_alloc) when none can start.
using WorkerThreadStart = std::function<std::thread(std::function<void()> body)>;
std::thread StartWorkerThread(std::function<void()> body);

// Runs `work` on a new thread (from `startThread`) for `context` and returns
// when it ended; the context's `uiInvoker` (installed by the progress page)
// serves it. The work leaves its result in `context.error`; a thread that
// cannot start makes it {-99998, 0}, and nothing else happens. `failureLine`
// is the creator's kind-3 line for a failure the work did not report itself.
void RunCreatorOnWorker(WizardContext& context, std::string_view failureLine,
                        const std::function<void(CCreatorWorker&)>& work,
                        const WorkerThreadStart& startThread = StartWorkerThread);

// What an exception that escaped a creator means: its pair, the text of a
// line of its own (Ui::Exception's), and whether it is the silent abort.
struct SCreatorFailure {
    CErrorState error;
    std::string line;
    bool silent = false;
};
SCreatorFailure MapCreatorException(std::exception_ptr raised);

} // namespace Qvt
