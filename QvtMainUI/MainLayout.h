// CMainLayout, the main window's layout, kept under the user's "MainLayout"
// key: its normal bounds, whether it was maximised, and which of its parts
// show at what size. Read at the form's creation and written at its
// destruction; the view commands show and hide the parts meanwhile.
#pragma once

#include <QRect>

class QAction;
class QMainWindow;
class QSplitter;

namespace Qvt {

struct SMainFormControls;

class CMainLayout final {
public:
    // Connects the view commands to the parts they show; the window and its
    // controls outlive the layout.
    CMainLayout(QMainWindow& window, const SMainFormControls& controls);

    // The window's bounds and its parts' visibility and sizes from the
    // user's layout (the window centred where the layout has no bounds), and
    // back. Each raises the class library's exception when the layout key
    // cannot be opened.
    void LoadLayout();
    void SaveLayout();

    // The window's state changed from `before`: a maximise keeps the normal
    // bounds it leaves.
    void WindowStateChanged(Qt::WindowStates before);
    // The bounds the window had before it was last maximised (empty before).
    QRect SavedNormalBounds() const { return mSavedNormalBounds; }

private:
    void ConnectViewToggles();
    void CentreOnScreen();
    // The view command `name`.
    QAction* Action(const char* name) const;

    QMainWindow& mWindow;
    const SMainFormControls& mControls;
    QRect mSavedNormalBounds;
};

} // namespace Qvt
