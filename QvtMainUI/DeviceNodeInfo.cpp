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

// A device node: the tree item that owns its record.
class CDeviceNodeItem final : public QTreeWidgetItem {
public:
    CDeviceNodeItem(QTreeWidgetItem* parent, std::unique_ptr<DeviceNodeInfo> info)
        : QTreeWidgetItem(parent), mInfo(std::move(info))
    {
        mInfo->node = this;
        setData(0, kDeviceNodeRole, QVariant::fromValue<void*>(mInfo.get()));
    }

private:
    std::unique_ptr<DeviceNodeInfo> mInfo;
};

} // namespace

QTreeWidgetItem* AddDeviceNodeItem(QTreeWidgetItem* parent, std::unique_ptr<DeviceNodeInfo> info)
{
    return new CDeviceNodeItem(parent, std::move(info));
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
