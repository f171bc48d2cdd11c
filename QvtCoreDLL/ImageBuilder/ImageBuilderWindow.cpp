/*
 * Opens the image builder window for the core's exports and runs it until it is hidden.
 * ShowImageBuilder moves onto the user-interface thread, refuses a second window by raising the
 * first, and publishes the open window in gImageBuilder. RunWindow then waits on an event loop
 * that the window's hidden handler wakes.
 */
#include "QvtCoreDLL/ImageBuilder/ImageBuilderWindow.h"

#include <memory>
#include <new>

#include "Platform/Ui/EventWait.h"
#include "Platform/Ui/Synchronize.h"
#include "Platform/Ui/WindowPlacement.h"
#include "QvtCoreDLL/ImageBuilder/FileDeviceImageMain.h"
#include "QvtCoreDLL/Ui/DllApplication.h"

namespace Qvt::Core {
namespace {

// A plain pointer: the window lives only inside ShowImageBuilder.
TfrmFileDeviceImageMain* gImageBuilder = nullptr;

void BringToFront(QWidget& window)
{
    window.show();
    window.raise();
    window.activateWindow();
}

// Runs the window until it is no longer visible.
void RunWindow(TfrmFileDeviceImageMain& window, bool modal)
{
    // Modal mode removes the maximise button and blocks the rest of the application.
    if (modal) {
        window.setWindowFlags((window.windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                               Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) &
                              ~Qt::WindowMaximizeButtonHint);
        window.setWindowModality(Qt::ApplicationModal);
    }
    Ui::CEventWait wait;
    // The handler captures the local `wait`, so it is cleared before RunWindow returns.
    window.SetHiddenHandler([&wait] { wait.Wake(); });
    Ui::CenterOverMainWindow(window);
    BringToFront(window);
    wait.Run();
    window.SetHiddenHandler({});
}

} // namespace

CErrorState ShowImageBuilder(bool addToDatabase, bool modal, CDynHalvornHelper* pkiHelper)
{
    // Without forms there is no window to show, so the call gives up at once.
    if (!CanShowForms())
        return CErrorState(eQvtError_FeatureUnavailable);
    CErrorState result;
    Ui::Synchronize([&] {
        // A window is already open, so the existing one is raised instead of making a second.
        if (gImageBuilder != nullptr) {
            BringToFront(*gImageBuilder);
            return;
        }
        std::unique_ptr<TfrmFileDeviceImageMain> window(new (std::nothrow)
                                                            TfrmFileDeviceImageMain(addToDatabase, pkiHelper));
        if (!window) {
            result.SetError(eQvtError_OutOfMemory);
            return;
        }
        // Declared after `window`, so `current` is destroyed first: the global is cleared before
        // the window is destroyed, even when RunWindow throws.
        struct SCurrent {
            explicit SCurrent(TfrmFileDeviceImageMain* window) { gImageBuilder = window; }
            ~SCurrent() { gImageBuilder = nullptr; }
        } current(window.get());
        RunWindow(*window, modal);
    });
    return result;
}

TfrmFileDeviceImageMain* CurrentImageBuilder()
{
    return gImageBuilder;
}

} // namespace Qvt::Core
