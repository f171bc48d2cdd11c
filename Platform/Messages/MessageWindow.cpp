/*
 * Creates, destroys and broadcasts to the message windows. Creation gets the calling thread's
 * queue and that queue's endpoint in the message folder, takes a handle from the shared counter,
 * writes the window's entry and then hands the window to the queue. Destruction and the pump
 * functions pass on to the calling thread's queue. A broadcast walks every entry in the folder in
 * handle order: it calls the caller's own windows in place and exchanges a send frame with each
 * other window it may reach.
 */
#include "Platform/Messages/MessageWindow.h"

#include <unistd.h>

#include <memory>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Messages/MessageProcess.h"
#include "Platform/Messages/MessageSender.h"
#include "Platform/Messages/MessageStore.h"
#include "Platform/Messages/ThreadQueue.h"
#include "Platform/Messages/WindowApi.h"
#include "Platform/Messages/WindowTable.h"

namespace Qvt::Messages {
namespace {

// Handles taken when an entry already exists (someone wrote one ahead of
// the counter) before creation gives up.
constexpr int kHandleAttempts = 16;

} // namespace

HWND CreateMessageWindow(WindowKind kind, WindowProcedure procedure, std::function<void()> onForeground)
{
    if (!procedure) {
        Win32::SetLastError(Win32::ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::string folder = MessageFolder();
    // An empty folder means MessageFolder failed and has set the last error, so no queue is made.
    const std::shared_ptr<CThreadQueue> queue = folder.empty() ? nullptr : CThreadQueue::CurrentOrNew();
    const std::shared_ptr<CEndpoint> endpoint = queue ? queue->EndpointFor(folder) : nullptr;
    if (!endpoint)
        return nullptr;

    WindowEntry entry;
    entry.endpoint = endpoint->id;
    entry.owner = ::geteuid();
    entry.kind = kind;
    uint32_t handle = 0;
    // A handle that already has an entry is dropped and the next one taken, up to 16 times; any
    // other failure ends the loop at once. After 16 collisions the handle stays 0 and the last
    // error is ERROR_ALREADY_EXISTS.
    for (int attempt = 0; handle == 0 && attempt < kHandleAttempts; ++attempt) {
        handle = TakeWindowHandle(folder);
        if (handle == 0)
            break;
        if (!WriteWindowEntry(folder, handle, entry)) {
            if (Win32::GetLastError() != Win32::ERROR_ALREADY_EXISTS)
                break;
            handle = 0;
        }
    }
    if (handle == 0) {
        // Saved because closing the endpoint may overwrite the last error.
        const Win32::DWORD error = Win32::GetLastError();
        queue->CloseUnusedEndpoint(endpoint);
        Win32::SetLastError(error);
        return nullptr;
    }

    auto window = std::make_shared<CWindow>();
    window->handle = handle;
    window->folder = folder;
    window->kind = kind;
    window->procedure = std::move(procedure);
    window->onForeground = std::move(onForeground);
    window->queue = queue.get();
    window->thread = std::this_thread::get_id();
    queue->AddWindow(window, endpoint);
    return window->Handle();
}

HWND AllocateHWnd(WindowProcedure procedure)
{
    return CreateMessageWindow(WindowKind::Hidden, std::move(procedure));
}

bool DestroyWindowIn(const std::string& folder, HWND window)
{
    const uint32_t handle = Win32::HandleToULong(window);
    // Handle 0 is no window. Only this process's table for `folder` is searched, so a window of
    // another thread or process gives false.
    const std::shared_ptr<CWindow> own = handle == 0 ? nullptr : ProcessWindowTable().Find(folder, handle);
    if (!own || !own->OwnedByCallingThread())
        return false;
    CThreadQueue::Current()->DestroyWindow(own);
    return true;
}

void DeallocateHWnd(HWND window)
{
    Win32::DestroyWindow(window);
}

DWORD PumpMessages(DWORD milliseconds)
{
    const std::shared_ptr<CThreadQueue> queue = CThreadQueue::CurrentOrNew();
    return queue ? queue->Pump(milliseconds) : 0;
}

int MessageWakeFd()
{
    const std::shared_ptr<CThreadQueue> queue = CThreadQueue::CurrentOrNew();
    return queue ? queue->WakeFd() : -1;
}

void ServeWaitingSends()
{
    if (const std::shared_ptr<CThreadQueue> queue = CThreadQueue::Current()) {
        queue->ClearWake();
        queue->DispatchSends();
    }
}

void WakeForPosts()
{
    const std::shared_ptr<CThreadQueue> queue = CThreadQueue::Current();
    if (queue && queue->HasPosts())
        queue->Wake();
}

void BroadcastMessage(UINT message, WPARAM wParam, LPARAM lParam, DWORD timeout,
                      const std::function<void(HWND window, LRESULT answer)>& answered)
{
    const std::string folder = MessageFolder();
    if (folder.empty())
        return;
    Frame request;
    // Built once; only its window field changes per target. When it cannot travel, only the
    // caller's own windows are reached.
    const bool travels = MakeRequest(FrameKind::Send, 0, message, wParam, lParam, request);
    for (const uint32_t handle : ListWindowHandles(folder)) {
        const HWND target = Win32::ULongToHwnd(handle);
        // The caller's own windows are called directly instead of through an exchange.
        if (const std::shared_ptr<CWindow> window = ProcessWindowTable().Find(folder, handle);
            window && window->OwnedByCallingThread()) {
            if (window->kind != WindowKind::MessageOnly) {
                const LRESULT answer = window->Call(message, wParam, lParam);
                if (answered)
                    answered(target, answer);
            }
            continue;
        }
        const std::optional<WindowEntry> entry = LookUpWindowEntry(folder, handle);
        // Passes over message-only windows, entries that are gone or unreadable, and owners the
        // caller may not reach.
        if (!travels || !entry || entry->kind == WindowKind::MessageOnly || !MayReach(entry->owner))
            continue;
        request.window = handle;
        Frame reply;
        // An answer counts only when both the exchange and the reply's status succeed; the result
        // is read as a signed 32-bit value before it widens to LRESULT.
        if (Exchange(folder, handle, *entry, request, CDeadline::After(timeout), reply) == Win32::ERROR_SUCCESS &&
            reply.status == Win32::ERROR_SUCCESS && answered)
            answered(target, static_cast<int32_t>(reply.result));
    }
}

} // namespace Qvt::Messages
