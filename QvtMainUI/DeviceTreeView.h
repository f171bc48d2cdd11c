// dtvDeviceTreeView: the device tree's control. Its nodes are never edited;
// the selection stays shown when it loses the focus; and a right press
// selects the node under the pointer only when no other button and no
// modifier key is held, so that the popup menu acts on that node (any other
// right press leaves the selection alone). A caption is never cut short:
// the column is as wide as the widest caption, and at least as wide as the
// pane, so a caption wider than the pane brings a horizontal scroll bar.
#pragma once

#include <QTreeWidget>

namespace Qvt {

class TDeviceTreeView final : public QTreeWidget {
public:
    explicit TDeviceTreeView(QWidget* parent);

    // The widest caption's width with its indentation and picture, or the
    // pane's width where that is more.
    int sizeHintForColumn(int column) const override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

} // namespace Qvt
