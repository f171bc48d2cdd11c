// Begin and end an update of a control's contents (a tree's nodes, a list's
// items, a list box's strings), as the class library's BeginUpdate and
// EndUpdate did: updates nest, and the control repaints once, when the
// outermost one ends. CUpdateLockHelper holds one update for a scope.
#pragma once

#include "Base/QvtAssert.h"

class QWidget;

namespace Qvt {
namespace Ui {

void BeginUpdate(QWidget& control);
void EndUpdate(QWidget& control);
// Whether an update of the control is under way.
bool IsUpdating(const QWidget& control);

} // namespace Ui

template <typename Control>
class CUpdateLockHelper {
public:
    explicit CUpdateLockHelper(Control* control) : mControl(control)
    {
        QVT_ASSERT(control != nullptr);
        Ui::BeginUpdate(*mControl);
    }
    ~CUpdateLockHelper() { Ui::EndUpdate(*mControl); }
    CUpdateLockHelper(const CUpdateLockHelper&) = delete;
    CUpdateLockHelper& operator=(const CUpdateLockHelper&) = delete;

private:
    Control* mControl;
};

} // namespace Qvt
