/*
 * Sets the tree control up as a single column with no header, one selected row at a time and no
 * editing. It also overrides the column's size hint and the handling of right mouse presses. The
 * header's ResizeToContents mode asks sizeHintForColumn for the width, and the override raises
 * that width to at least the viewport's. Right presses never reach QTreeWidget, so they cannot
 * start a drag or change the selection through the base class.
 */
#include "QvtMainUI/DeviceTreeView.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPalette>

#include <algorithm>

namespace Qvt {

TDeviceTreeView::TDeviceTreeView(QWidget* parent) : QTreeWidget(parent)
{
    setObjectName(QStringLiteral("dtvDeviceTreeView"));
    setHeaderHidden(true);
    setColumnCount(1);
    setIndentation(19);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(true);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setIconSize(QSize(16, 16));
    // The header sizes the one column from sizeHintForColumn whenever the
    // nodes or the pane's width change.
    setTextElideMode(Qt::ElideNone);
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    // The selected node looks the same with or without the focus.
    QPalette colours = palette();
    for (const QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
        colours.setColor(QPalette::Inactive, role, colours.color(QPalette::Active, role));
    setPalette(colours);
}

int TDeviceTreeView::sizeHintForColumn(int column) const
{
    // Captions that need 120 px in a 200 px viewport give 200. Captions that need 260 px give 260,
    // and a horizontal scroll bar appears.
    return std::max(QTreeWidget::sizeHintForColumn(column), viewport()->width());
}

void TDeviceTreeView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::RightButton) {
        QTreeWidget::mousePressEvent(event);
        return;
    }
    if (event->buttons() == Qt::RightButton && event->modifiers() == Qt::NoModifier) {
        if (QTreeWidgetItem* node = itemAt(event->position().toPoint()))
            setCurrentItem(node);
    }
    // The press is accepted even when no node is selected, so a right press with other buttons or
    // modifiers held is consumed here and not passed on.
    event->accept();
}

} // namespace Qvt
