// What the class library's DisableTaskWindows and EnableTaskWindows gave: a
// modal wait that does not run a dialog of its own disables every visible,
// enabled top-level window of the calling thread, so the user cannot start
// something else from them, and enables them again afterwards. Windows
// destroyed meanwhile are passed over.
#pragma once

#include <QPointer>
#include <QWidget>
#include <vector>

namespace Qvt::Ui {

class CTaskWindowList {
public:
    CTaskWindowList() = default;
    CTaskWindowList(CTaskWindowList&&) = default;
    CTaskWindowList& operator=(CTaskWindowList&&) = default;
    CTaskWindowList(const CTaskWindowList&) = delete;
    CTaskWindowList& operator=(const CTaskWindowList&) = delete;
    // A list still held enables its windows when it goes.
    ~CTaskWindowList() { Enable(); }

    // Enables the windows it disabled and forgets them.
    void Enable();
    bool Empty() const { return mWindows.empty(); }

private:
    friend CTaskWindowList DisableTaskWindows();
    std::vector<QPointer<QWidget>> mWindows;
};

// Disables the calling thread's visible, enabled top-level windows; none
// when the thread runs no user interface.
CTaskWindowList DisableTaskWindows();

} // namespace Qvt::Ui
