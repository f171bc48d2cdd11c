/*
 * Gives a form a window handle that is made on first use. The handle's procedure forwards each
 * message to whatever mWindowProc holds at that moment, so SetWindowProc takes effect from the
 * next message without remaking the window.
 */
#include "Platform/Messages/Qt/FormWindow.h"

#include "Base/QvtAssert.h"
#include "Platform/Messages/MessageStore.h"
#include "Platform/Messages/MessageWindow.h"
#include "Platform/Messages/Qt/QtMessageBinding.h"
#include "Platform/Messages/WindowApi.h"

namespace Qvt::Messages {

CFormWindow::CFormWindow(QWidget* form) : mForm(form), mWindowProc(&Win32::DefWindowProcA)
{
    QVT_ASSERT(form != nullptr);
}

CFormWindow::~CFormWindow()
{
    if (mHandle != nullptr)
        DestroyWindowIn(mFolder, mHandle);
}

HWND CFormWindow::Handle()
{
    if (mHandle == nullptr) {
        // The folder is kept so that the destructor removes the window under the root it was made
        // under. A failed creation leaves mHandle null, so the next call tries again.
        mFolder = MessageFolder();
        mHandle = CreateWidgetWindow(mForm, [this](HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
            return mWindowProc(window, message, wParam, lParam);
        });
    }
    return mHandle;
}

void CFormWindow::SetWindowProc(WindowProcedure procedure)
{
    QVT_ASSERT(procedure != nullptr);
    mWindowProc = std::move(procedure);
}

} // namespace Qvt::Messages
