#include "QvtMainUI/DeviceNodeInfo.h"

#include <QTreeWidgetItem>
#include <QVariant>

namespace Qvt {
namespace {

// Nodes and rows keep their record under roles of their own, so a tree item
// is never taken for the other kind.
constexpr int kDeviceNodeRole = Qt::UserRole + 1;
constexpr int kImageNodeRole = Qt::UserRole + 2;

template <typename Record>
Record* RecordOf(const QTreeWidgetItem* item, int role)
{
    return item != nullptr ? static_cast<Record*>(item->data(0, role).value<void*>()) : nullptr;
}

} // namespace

void SetDeviceNodeInfo(QTreeWidgetItem* node, DeviceNodeInfo* info)
{
    node->setData(0, kDeviceNodeRole, QVariant::fromValue<void*>(info));
}

DeviceNodeInfo* DeviceNodeInfoOf(const QTreeWidgetItem* node)
{
    return RecordOf<DeviceNodeInfo>(node, kDeviceNodeRole);
}

void SetImageNodeInfo(QTreeWidgetItem* row, ImageNodeInfo* info)
{
    row->setData(0, kImageNodeRole, QVariant::fromValue<void*>(info));
}

ImageNodeInfo* ImageNodeInfoOf(const QTreeWidgetItem* row)
{
    return RecordOf<ImageNodeInfo>(row, kImageNodeRole);
}

} // namespace Qvt
