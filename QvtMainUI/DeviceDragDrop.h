// Drags between the image list and the device tree: an image dropped on a
// unit mounts there, a unit dropped on the list unmounts. A drag carries a
// private type naming the process and the widget it started from, so a view
// takes only what comes from its partner in this console: file lists, text
// and other programs' (or other consoles') drags are refused.
//
// CViewDragDrop drives both ends of one view: it starts a drag when the
// pointer moves far enough with the left button held and the form allows
// one, and answers the drags that come over the view. Qt's own drag
// handling of the view is off.
#pragma once

#include <QObject>
#include <QPoint>

#include <functional>

class QAbstractItemView;
class QMimeData;
class QWidget;

namespace Qvt {

// The type a console's drags carry.
inline constexpr char kConsoleDragType[] = "application/x-qvtarken-console-drag";

// A drag's data from `source` of this process.
QMimeData* MakeConsoleDragData(const QWidget* source);
// Whether `data` is a drag of this process that started in `source`.
bool IsConsoleDragFrom(const QMimeData& data, const QWidget* source);

class CViewDragDrop final : public QObject {
public:
    struct SHandlers {
        std::function<bool()> mayStart;                                // a drag may start now
        std::function<bool(const QMimeData&)> enters;                  // the drag may come in at all
        std::function<bool(const QMimeData&, const QPoint&)> accepts;  // taken at the point of the viewport
        std::function<void(const QMimeData&, const QPoint&)> drop;     // dropped there, once accepted
    };

    // Lives as the view's child.
    CViewDragDrop(QAbstractItemView* view, SHandlers handlers);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAbstractItemView* mView;
    QWidget* mViewport;
    SHandlers mHandlers;
    QPoint mPressedAt;
    bool mPressed = false;
};

} // namespace Qvt
