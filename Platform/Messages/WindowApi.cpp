#include "Platform/Messages/WindowApi.h"

#include <memory>
#include <optional>
#include <string>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Messages/MessageProcess.h"
#include "Platform/Messages/MessageSender.h"
#include "Platform/Messages/MessageStore.h"
#include "Platform/Messages/MessageWindow.h"
#include "Platform/Messages/ThreadQueue.h"
#include "Platform/Messages/WindowTable.h"

namespace Qvt::Win32 {
namespace {

using Messages::CDeadline;
using Messages::CThreadQueue;
using Messages::CWindow;
using Messages::Frame;
using Messages::FrameKind;
using Messages::WindowEntry;

// Below the first window handle, so that no window ever has it.
constexpr DWORD kDesktopWindow = 0x0000FFF0;

// A handle as the stand-in knows it, or 0 for one that cannot be a window.
uint32_t WindowNumber(HWND window)
{
    // Handles below kFirstWindowHandle or wider than 32 bits give 0, which FindTarget and IsWindow
    // treat as no window.
    const uintptr_t value = reinterpret_cast<uintptr_t>(window);
    return value >= Messages::kFirstWindowHandle && value <= 0xFFFFFFFFu ? static_cast<uint32_t>(value) : 0;
}

// Answers FALSE so that bool functions can end with return Fail(...).
BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// Where a window lives, as seen from the calling thread.
struct Target {
    std::string folder;
    uint32_t handle = 0;
    std::shared_ptr<CWindow> own; // a window of the calling thread
    std::optional<WindowEntry> entry; // anyone else's
};

// Finds the window; false with the last error when there is none.
bool FindTarget(HWND window, Target& target)
{
    target.handle = WindowNumber(window);
    if (target.handle == 0)
        return Fail(ERROR_INVALID_WINDOW_HANDLE);
    target.folder = Messages::MessageFolder();
    // Returns false without setting an error of its own.
    if (target.folder.empty())
        return false;
    target.own = Messages::ProcessWindowTable().Find(target.folder, target.handle);
    // A window of this process but of another thread is treated like another program's: own is
    // cleared and the stored entry used, so the procedure runs on its owner's thread through its
    // endpoint.
    if (target.own && target.own->OwnedByCallingThread())
        return true;
    target.own = nullptr;
    target.entry = Messages::LookUpWindowEntry(target.folder, target.handle);
    return target.entry ? true : Fail(ERROR_INVALID_WINDOW_HANDLE);
}

// One request to a window of another thread; false with the last error.
bool Deliver(const Target& target, const Frame& request, const CDeadline& deadline, LRESULT* answer)
{
    Frame reply;
    // The transport's status comes first; the receiver's own status, such as
    // ERROR_INVALID_WINDOW_HANDLE for a window destroyed while queued, is checked only when the
    // exchange succeeded.
    DWORD status = Messages::Exchange(target.folder, target.handle, *target.entry, request, deadline, reply);
    if (status == ERROR_SUCCESS)
        status = reply.status;
    if (status != ERROR_SUCCESS)
        return Fail(status);
    if (answer != nullptr)
        *answer = static_cast<int32_t>(reply.result);
    return true;
}

bool SendToWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam, const CDeadline& deadline,
                  LRESULT& answer)
{
    if (window == GetDesktopWindow()) {
        // For example WM_QUERYENDSESSION to the desktop answers 1.
        answer = DefWindowProcA(window, message, wParam, lParam);
        return true;
    }
    Target target;
    if (!FindTarget(window, target))
        return false;
    if (target.own) {
        // A direct call: no deadline applies, and the sender pid defaults to this process.
        answer = target.own->Call(message, wParam, lParam);
        return true;
    }
    Frame request;
    return Messages::MakeRequest(FrameKind::Send, target.handle, message, wParam, lParam, request) &&
           Deliver(target, request, deadline, &answer);
}

bool PostToTarget(const Target& target, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (target.own) {
        Messages::CQueuedMessage item;
        item.kind = FrameKind::Post;
        item.window = target.own;
        item.message = message;
        item.wParam = wParam;
        item.lParam = lParam;
        // The record is copied into the item, and Dispatch passes a pointer to that copy as
        // lParam.
        if (!Messages::CopyRecord(message, lParam, item.record))
            return false;
        // target.own belongs to the calling thread, so Current is that window's queue; a full post
        // deque gives ERROR_NOT_ENOUGH_QUOTA.
        const DWORD status = CThreadQueue::Current()->Enqueue(std::move(item));
        return status == ERROR_SUCCESS || Fail(status);
    }
    Frame request;
    return Messages::MakeRequest(FrameKind::Post, target.handle, message, wParam, lParam, request) &&
           Deliver(target, request, CDeadline::After(Messages::kPostTimeout), nullptr);
}

// Every top-level window the caller may reach gets the post.
BOOL PostToAll(UINT message, WPARAM wParam, LPARAM lParam)
{
    Frame check;
    // Checked once against handle 0 before the loop, so an unfit wParam or lParam fails the whole
    // broadcast instead of each window.
    if (!Messages::MakeRequest(FrameKind::Post, 0, message, wParam, lParam, check))
        return FALSE;
    const std::string folder = Messages::MessageFolder();
    if (folder.empty())
        return FALSE;
    for (const uint32_t handle : Messages::ListWindowHandles(folder)) {
        Target target;
        // A handle whose window went since the listing is skipped.
        if (!FindTarget(ULongToHwnd(handle), target))
            continue;
        const Messages::WindowKind kind = target.own ? target.own->kind : target.entry->kind;
        // Message-only windows and windows whose owner MayReach rejects are skipped; each post's
        // result is ignored and the broadcast answers TRUE.
        if (kind == Messages::WindowKind::MessageOnly || (target.entry && !Messages::MayReach(target.entry->owner)))
            continue;
        PostToTarget(target, message, wParam, lParam);
    }
    return TRUE;
}

} // namespace

UINT RegisterWindowMessageA(LPCSTR name)
{
    if (name == nullptr || !Messages::ValidMessageName(name)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::string folder = Messages::MessageFolder();
    // An empty folder gives 0.
    return folder.empty() ? 0 : Messages::FindOrAddMessageName(folder, name);
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (window == HWND_BROADCAST) {
        Frame check;
        // Nothing is sent when the parameters are unfit; a broadcast send answers 0 either way.
        if (Messages::MakeRequest(FrameKind::Send, 0, message, wParam, lParam, check))
            Messages::BroadcastMessage(message, wParam, lParam, INFINITE, {});
        return 0;
    }
    LRESULT answer = 0;
    // A failed send also answers 0, the same as a procedure that answered 0.
    return SendToWindow(window, message, wParam, lParam, CDeadline::Never(), answer) ? answer : 0;
}

LRESULT SendMessageTimeoutA(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT /*flags*/, UINT timeout,
                            PDWORD_PTR result)
{
    if (result != nullptr)
        *result = 0;
    if (window == HWND_BROADCAST) {
        Frame check;
        if (!Messages::MakeRequest(FrameKind::Send, 0, message, wParam, lParam, check))
            return FALSE;
        Messages::BroadcastMessage(message, wParam, lParam, timeout, {});
        return TRUE;
    }
    LRESULT answer = 0;
    if (!SendToWindow(window, message, wParam, lParam, CDeadline::After(timeout), answer))
        return FALSE;
    if (result != nullptr)
        *result = static_cast<DWORD_PTR>(answer);
    return TRUE;
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (window == HWND_BROADCAST)
        return PostToAll(message, wParam, lParam);
    if (window == GetDesktopWindow())
        return TRUE;
    Target target;
    return FindTarget(window, target) && PostToTarget(target, message, wParam, lParam);
}

LRESULT DefWindowProcA(HWND /*window*/, UINT message, WPARAM /*wParam*/, LPARAM /*lParam*/)
{
    return message == WM_QUERYENDSESSION || message == WM_POWERBROADCAST ? 1 : 0;
}

BOOL IsWindow(HWND window)
{
    if (window == GetDesktopWindow())
        return TRUE;
    const uint32_t handle = WindowNumber(window);
    // Handle 0 skips MessageFolder and answers FALSE.
    const std::string folder = handle == 0 ? std::string() : Messages::MessageFolder();
    if (folder.empty())
        return FALSE;
    if (Messages::ProcessWindowTable().Find(folder, handle))
        return TRUE;
    const std::optional<WindowEntry> entry = Messages::ReadWindowEntry(folder, handle);
    // Another program's window must have an entry and also pass ProbeDeadWindow; a stale entry
    // left by an ended program counts as dead.
    return entry && !Messages::ProbeDeadWindow(folder, handle, *entry);
}

BOOL DestroyWindow(HWND window)
{
    const uint32_t handle = WindowNumber(window);
    const std::string folder = handle == 0 ? std::string() : Messages::MessageFolder();
    const std::shared_ptr<CWindow> own = folder.empty() ? nullptr : Messages::ProcessWindowTable().Find(folder, handle);
    if (!own) {
        const bool someoneElses = !folder.empty() && Messages::ReadWindowEntry(folder, handle).has_value();
        // A handle that only the store knows belongs to someone else and gives
        // ERROR_ACCESS_DENIED, not an invalid handle.
        return Fail(someoneElses ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
    }
    if (!own->OwnedByCallingThread())
        return Fail(ERROR_ACCESS_DENIED);
    // own belongs to the calling thread, so Current is the queue that holds it.
    CThreadQueue::Current()->DestroyWindow(own);
    return TRUE;
}

BOOL SetForegroundWindow(HWND window)
{
    Target target;
    if (!FindTarget(window, target))
        return FALSE;
    if (target.own) {
        // The calling thread's own window runs its callback at once; any other goes as a
        // Foreground frame, and Dispatch on the owning thread calls it there.
        if (target.own->onForeground)
            target.own->onForeground();
        return TRUE;
    }
    Frame request;
    request.kind = FrameKind::Foreground;
    request.window = target.handle;
    return Deliver(target, request, CDeadline::After(Messages::kPostTimeout), nullptr);
}

HWND GetDesktopWindow()
{
    return ULongToHwnd(kDesktopWindow);
}

DWORD GetMessageSenderProcessId()
{
    // Answers 0 outside a procedure and the sender's pid inside one.
    return static_cast<DWORD>(Messages::CurrentMessageSender());
}

} // namespace Qvt::Win32
