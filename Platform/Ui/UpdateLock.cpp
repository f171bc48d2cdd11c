/*
 * Keeps each control's update depth as a dynamic property on the widget itself. Painting is
 * switched off when the depth leaves zero and on again when it comes back to zero, so Qt repaints
 * once.
 */
#include "Platform/Ui/UpdateLock.h"

#include <QVariant>
#include <QWidget>

namespace Qvt::Ui {
namespace {

// The depth of the control's updates, kept on the control itself.
constexpr char kUpdateDepth[] = "qvtUpdateDepth";

int Depth(const QWidget& control)
{
    // A control that was never begun has no such property, and toInt gives 0.
    return control.property(kUpdateDepth).toInt();
}

} // namespace

void BeginUpdate(QWidget& control)
{
    const int depth = Depth(control);
    control.setProperty(kUpdateDepth, depth + 1);
    if (depth == 0)
        control.setUpdatesEnabled(false);
}

void EndUpdate(QWidget& control)
{
    const int depth = Depth(control);
    QVT_ASSERT(depth > 0 && "EndUpdate without BeginUpdate");
    control.setProperty(kUpdateDepth, depth - 1);
    if (depth == 1)
        control.setUpdatesEnabled(true);
}

bool IsUpdating(const QWidget& control)
{
    return Depth(control) > 0;
}

} // namespace Qvt::Ui
