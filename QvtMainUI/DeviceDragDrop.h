// Drags between the image list and the device tree: an image dropped on a
// unit mounts there, a unit dropped on the list unmounts. A drag carries a
// private type naming the process and the widget it started from, so a view
// takes only what comes from its partner in this console: file lists, text
// and other programs' (or other consoles') drags are refused.
//
// CViewDragDrop drives both ends of one view: it starts a drag when the
// pointer moves far enough with the left button held and its handlers allow
// one, and answers the drags that come over the view. Qt's own drag
// handling of the view is off. CDeviceDragDrop gives the tree's and the
// list's views their handlers: the drags' rules on the panes' selections,
// and the device commands on a drop.
#pragma once

#include <QObject>
#include <QPoint>

#include <functional>

class QAbstractItemView;
class QMimeData;
class QWidget;

namespace Qvt {

class CDeviceCommands;
class CDeviceTreePane;
class CImageListPane;
struct SMainFormControls;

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

class CDeviceDragDrop final {
public:
    // Gives the frame's tree and image views their drags; the controls, the
    // tree and the commands outlive the views' handlers.
    CDeviceDragDrop(const SMainFormControls& controls, CDeviceTreePane& tree, CDeviceCommands& commands);

    // The image list whose selected row a drag from the list carries, once
    // made (none: no drag starts there, and the tree takes none).
    void UseImageList(CImageListPane* images) { mImageList = images; }

    // Where a drag may start, and what a drop of `data` at `point` (in the
    // target's viewport) does; a drop not accepted does nothing.
    bool ilvImageListViewStartDrag() const;
    bool dtvDeviceTreeViewStartDrag() const;
    bool dtvDeviceTreeViewDragOver(const QMimeData& data, const QPoint& point) const;
    void dtvDeviceTreeViewDragDrop(const QMimeData& data, const QPoint& point);
    bool ilvImageListViewDragOver(const QMimeData& data) const;
    void ilvImageListViewDragDrop(const QMimeData& data);

private:
    void ConnectDragDrop();

    const SMainFormControls& mControls;
    CDeviceTreePane& mDeviceTree;
    CDeviceCommands& mDeviceCommands;
    CImageListPane* mImageList = nullptr;
};

} // namespace Qvt
