// The record that the device tree's nodes carry: what the console knows of
// a drive (its own virtual units and the other CD-ROM drives). Each node
// owns its record; DeviceNodeInfoOf finds it (null for the fixed nodes).
// Texts are UTF-8.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class QTreeWidgetItem;

namespace Qvt {

// Device types of a node: the SCSI peripheral types.
inline constexpr uint8_t kDeviceTypeHardDisk = 0;
inline constexpr uint8_t kDeviceTypeCdrom = 5;

struct DeviceNodeInfo {
    bool isExternal = false;        // another CD-ROM drive of the machine, not a unit of ours
    char driveLetter = 0;           // 'A' to 'Z'
    uint8_t deviceType = kDeviceTypeHardDisk;
    QTreeWidgetItem* node = nullptr;
    std::string volumeLabel;        // empty without a readable medium
    bool hasVolume = false;         // a medium is in the drive, of a known file system or not
    std::string imagePath;          // the mounted image's full path; empty when none (always for other drives)
    uint8_t mediumLoaded = 1;       // own unit: the driver's flag; other drive: 1
    uint8_t aspiAddress[4] = {};    // other drive: drive letter, host adapter, target id, LUN
    uint32_t unitAddress = 0;       // own unit: the address every driver command takes
};

// A new child of `parent` that owns `info` (freed with the node, so clearing
// the tree frees every record); info->node is the new node.
QTreeWidgetItem* AddDeviceNodeItem(QTreeWidgetItem* parent, std::unique_ptr<DeviceNodeInfo> info);
DeviceNodeInfo* DeviceNodeInfoOf(const QTreeWidgetItem* node);

} // namespace Qvt
