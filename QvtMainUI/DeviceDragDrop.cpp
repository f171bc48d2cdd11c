/*
 * Links the image list's two views and the device tree by drag and drop, using Qt's mouse and drag
 * events read through event filters. A drag carries a tag made of the process id and the source
 * widget's address. A view acts only on a tag that matches its partner view. Each CViewDragDrop
 * watches one viewport, starts drags and answers drags that come over it, calling four handlers.
 * CDeviceDragDrop supplies those handlers: it checks the panes' selections and, on a drop, mounts
 * or unmounts an image through the device commands.
 */
#include "QvtMainUI/DeviceDragDrop.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QListView>
#include <QMimeData>
#include <QMouseEvent>
#include <QAbstractItemDelegate>
#include <QStyleOptionViewItem>
#include <QTreeWidget>

#include "Platform/Ui/ExceptionBox.h"
#include "QvtMainUI/DeviceActionRules.h"
#include "QvtMainUI/DeviceCommands.h"
#include "QvtMainUI/DeviceNodeInfo.h"
#include "QvtMainUI/DeviceTreePane.h"
#include "QvtMainUI/ImageList.h"
#include "QvtMainUI/MainFormFrame.h"

namespace Qvt {
namespace {

// "<process id>:<widget address>": the address is only ever compared.
QByteArray DragOrigin(const QWidget* source)
{
    // Hex is used only so the text is compact: both ends build the tag the same way, so equal
    // widgets give equal bytes, and a widget of another process differs by its process id.
    return QByteArray::number(QCoreApplication::applicationPid()) + ':' +
           QByteArray::number(reinterpret_cast<quintptr>(source), 16);
}

// Whether `point` of the tree's viewport lies on the picture or the caption
// of `node`, not in the empty rest of its row.
bool OnItemOrIcon(const QTreeWidget& tree, const QPoint& point)
{
    // A point below the last row, or in no row, is never on an item.
    const QModelIndex index = tree.indexAt(point);
    if (!index.isValid())
        return false;
    QStyleOptionViewItem option;
    option.initFrom(tree.viewport());
    option.font = tree.font();
    option.decorationSize = tree.iconSize();
    const QRect cell = tree.visualRect(index);
    // The item counts as hit only left of its delegate's natural width, measured from the cell's
    // left edge: with the cell at x 20 and a hint 90 wide, x 100 hits and x 115 is the blank rest
    // of the row.
    return point.x() < cell.left() + tree.itemDelegate()->sizeHint(option, index).width();
}

} // namespace

QMimeData* MakeConsoleDragData(const QWidget* source)
{
    auto* data = new QMimeData;
    // Ownership of the new data passes to the caller; the drag here hands it to QDrag.
    data->setData(QString::fromLatin1(kConsoleDragType), DragOrigin(source));
    return data;
}

bool IsConsoleDragFrom(const QMimeData& data, const QWidget* source)
{
    // Both tests are needed: a drag with no tag fails the first, and a tag from another widget or
    // process fails the second.
    return data.hasFormat(QString::fromLatin1(kConsoleDragType)) &&
           data.data(QString::fromLatin1(kConsoleDragType)) == DragOrigin(source);
}

CViewDragDrop::CViewDragDrop(QAbstractItemView* view, SHandlers handlers)
    : QObject(view), mView(view), mViewport(view->viewport()), mHandlers(std::move(handlers))
{
    // Qt's own drag start is switched off so that only the filter below starts drags, each with
    // the private tag.
    view->setDragEnabled(false);
    view->setAcceptDrops(true);
    mViewport->setAcceptDrops(true);
    view->setDropIndicatorShown(false);
    // Events reach the viewport and not the view, so the filter is installed there; the view owns
    // this object, and this object is freed with it.
    mViewport->installEventFilter(this);
}

bool CViewDragDrop::eventFilter(QObject* watched, QEvent* event)
{
    // Compared by the viewport kept: the view may be going already, while
    // its viewport still gets events.
    if (watched != mViewport)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto* press = static_cast<QMouseEvent*>(event);
        // A press with any other button clears the flag, so a later right-button move starts
        // nothing.
        mPressed = press->button() == Qt::LeftButton;
        mPressedAt = press->position().toPoint();
        return false; // the view selects first
    }
    case QEvent::MouseButtonRelease:
        mPressed = false;
        return false;
    case QEvent::MouseMove: {
        const auto* move = static_cast<QMouseEvent*>(event);
        // The move must keep the left button down and travel at least the platform's drag
        // distance, summed over x and y, from the press.
        if (!mPressed || !(move->buttons() & Qt::LeftButton) ||
            (move->position().toPoint() - mPressedAt).manhattanLength() < QApplication::startDragDistance())
            return false;
        // Cleared before asking, so one press starts at most one drag, allowed or not.
        mPressed = false;
        bool allowed = false;
        // allowed stays false unless the handler runs and answers true, so no drag starts in that
        // case.
        Ui::RunGuarded([&] { allowed = mHandlers.mayStart(); });
        if (!allowed)
            return true;
        auto* drag = new QDrag(mView);
        drag->setMimeData(MakeConsoleDragData(mView));
        // Only copying is offered, and the drop handler, not the drop action, decides what the
        // drop does.
        drag->exec(Qt::CopyAction);
        return true;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // A drag from the partner view enters wherever it comes in; over
        // each point the view then says whether it takes it there.
        auto* over = static_cast<QDragMoveEvent*>(event);
        const QMimeData* data = over->mimeData();
        bool accepted = false;
        if (data != nullptr)
            Ui::RunGuarded([&] {
                // Enter asks only whether the drag may come in at all; each move then asks about
                // the exact point, so the cursor can change from row to row.
                accepted = event->type() == QEvent::DragEnter ? mHandlers.enters(*data)
                                                              : mHandlers.accepts(*data, over->position().toPoint());
            });
        if (accepted)
            over->acceptProposedAction();
        else
            over->ignore();
        return true;
    }
    case QEvent::DragLeave:
        return true;
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QMimeData* data = drop->mimeData();
        const QPoint point = drop->position().toPoint();
        bool accepted = false;
        if (data != nullptr)
            Ui::RunGuarded([&] { accepted = mHandlers.accepts(*data, point); });
        if (!accepted) {
            drop->ignore();
            return true;
        }
        drop->acceptProposedAction();
        // The drop handler runs only after the action has been accepted, and only for data that
        // passed the check just above.
        Ui::RunGuarded([&] { mHandlers.drop(*data, point); });
        return true;
    }
    default:
        return false;
    }
}

CDeviceDragDrop::CDeviceDragDrop(const SMainFormControls& controls, CDeviceTreePane& tree, CDeviceCommands& commands)
    : mControls(controls), mDeviceTree(tree), mDeviceCommands(commands)
{
    // The handlers capture this object, so it has to stay in place for as long as the views can
    // send events.
    ConnectDragDrop();
}

bool CDeviceDragDrop::ilvImageListViewStartDrag() const
{
    const int row = mImageList != nullptr ? mImageList->SelectedRow() : -1;
    // No list yet, or no selected row, gives a null row, and the rules decide from that.
    return ImageDragAllowed(row >= 0 ? &mImageList->Model().Row(row) : nullptr);
}

bool CDeviceDragDrop::dtvDeviceTreeViewStartDrag() const
{
    const QTreeWidgetItem* node = mDeviceTree.SelectedTreeNode();
    return DeviceDragAllowed(mDeviceTree.GroupOf(node), DeviceNodeInfoOf(node));
}

bool CDeviceDragDrop::dtvDeviceTreeViewDragOver(const QMimeData& data, const QPoint& point) const
{
    // Only the image list's rows, from either of its views.
    if (!IsConsoleDragFrom(data, mControls.ilvImageListView) && !IsConsoleDragFrom(data, mControls.ilvImageIconView))
        return false;
    const int row = mImageList != nullptr ? mImageList->SelectedRow() : -1;
    const QTreeWidget& tree = *mControls.dtvDeviceTreeView;
    // The node under the point decides the group, the selected row gives the image type (0 when
    // there is no row), and OnItemOrIcon tells whether the pointer is on the node itself or on
    // blank space.
    return TreeAcceptsImage(mDeviceTree.GroupOf(tree.itemAt(point)), row >= 0,
                            row >= 0 ? RowImageType(mImageList->Model().Row(row)) : 0, OnItemOrIcon(tree, point));
}

void CDeviceDragDrop::dtvDeviceTreeViewDragDrop(const QMimeData& data, const QPoint& point)
{
    // The drop repeats the full check at the drop point, so the mount goes only to the node that
    // the check accepted there.
    if (!dtvDeviceTreeViewDragOver(data, point))
        return;
    const std::string image = mImageList->SelectedImagePath();
    mDeviceCommands.MountImage(mControls.dtvDeviceTreeView->itemAt(point), image);
}

bool CDeviceDragDrop::ilvImageListViewDragOver(const QMimeData& data) const
{
    // A list view takes only drags that started in the device tree.
    return IsConsoleDragFrom(data, mControls.dtvDeviceTreeView);
}

void CDeviceDragDrop::ilvImageListViewDragDrop(const QMimeData& data)
{
    // The unmount command is given neither the data nor a node.
    if (ilvImageListViewDragOver(data))
        mDeviceCommands.actUnMountImageExecute();
}

void CDeviceDragDrop::ConnectDragDrop()
{
    // Used for the tree's enter test: any drag from either image view may come in, and the point
    // then decides.
    const auto fromImageList = [this](const QMimeData& data) {
        return IsConsoleDragFrom(data, mControls.ilvImageListView) ||
               IsConsoleDragFrom(data, mControls.ilvImageIconView);
    };
    // Each CViewDragDrop is created with new and without a delete, because it becomes the view's
    // child.
    new CViewDragDrop(mControls.dtvDeviceTreeView,
                      {[this] { return dtvDeviceTreeViewStartDrag(); }, fromImageList,
                       [this](const QMimeData& data, const QPoint& at) { return dtvDeviceTreeViewDragOver(data, at); },
                       [this](const QMimeData& data, const QPoint& at) { dtvDeviceTreeViewDragDrop(data, at); }});
    // Both image views get their own filter with the same handlers; for them the point is ignored,
    // so an accepted drag is taken anywhere in the view.
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(mControls.ilvImageListView),
                                    static_cast<QAbstractItemView*>(mControls.ilvImageIconView)}) {
        new CViewDragDrop(view, {[this] { return ilvImageListViewStartDrag(); },
                                 [this](const QMimeData& data) { return ilvImageListViewDragOver(data); },
                                 [this](const QMimeData& data, const QPoint&) {
                                     return ilvImageListViewDragOver(data);
                                 },
                                 [this](const QMimeData& data, const QPoint&) { ilvImageListViewDragDrop(data); }});
    }
}

} // namespace Qvt
