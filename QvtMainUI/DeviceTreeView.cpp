#include "QvtMainUI/DeviceTreeView.h"

#include <QMouseEvent>
#include <QPalette>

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
    // The selected node looks the same with or without the focus.
    QPalette colours = palette();
    for (const QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
        colours.setColor(QPalette::Inactive, role, colours.color(QPalette::Active, role));
    setPalette(colours);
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
    event->accept();
}

} // namespace Qvt
