// dtvDeviceTreeView: the device tree's control. Its nodes are never edited;
// the selection stays shown when it loses the focus; and a right press
// selects the node under the pointer only when no other button and no
// modifier key is held, so that the popup menu acts on that node (any other
// right press leaves the selection alone).
#pragma once

#include <QTreeWidget>

namespace Qvt {

class TDeviceTreeView final : public QTreeWidget {
public:
    explicit TDeviceTreeView(QWidget* parent);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

} // namespace Qvt
