#include "QvtMainUI/DeviceNodeInfo.h"

#include <QTreeWidgetItem>
#include <QVariant>

namespace Qvt {
namespace {

// A node keeps its record under a role of its own.
constexpr int kDeviceNodeRole = Qt::UserRole + 1;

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

} // namespace Qvt
