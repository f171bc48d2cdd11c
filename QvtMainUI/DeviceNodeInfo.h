// The records that the device tree's nodes and the image list's rows carry:
// what the console knows of a drive (its own virtual units and the other
// CD-ROM drives) and of a known image. Each node or row owns its record;
// DeviceNodeInfoOf and ImageNodeInfoOf find it (null for the fixed nodes).
#pragma once

#include <cstdint>
#include <list>
#include <string>

class QTreeWidgetItem;

namespace Qvt {

class CQvtDeviceMountInfo;

// Device types of a node: the SCSI peripheral types.
inline constexpr uint8_t kDeviceTypeHardDisk = 0;
inline constexpr uint8_t kDeviceTypeCdrom = 5;

struct DeviceNodeInfo {
    bool isExternal = false;        // another CD-ROM drive of the machine, not a unit of ours
    char driveLetter = 0;           // 'A' to 'Z'
    uint8_t deviceType = kDeviceTypeHardDisk;
    QTreeWidgetItem* node = nullptr;
    std::string volumeLabel;        // empty without a readable medium
    std::string imagePath;          // the mounted image's full path; empty when none (always for other drives)
    uint8_t mediumLoaded = 1;       // own unit: the driver's flag; other drive: 1
    uint8_t aspiAddress[4] = {};    // other drive: drive letter, host adapter, target id, LUN
    uint32_t unitAddress = 0;       // own unit: the address every driver command takes
};

struct ImageNodeInfo {
    std::string imageName;                          // the image's full path, never empty
    CQvtDeviceMountInfo* mountInfo = nullptr;       // null when the image cannot be read
    std::list<QTreeWidgetItem*> mountedDeviceList;  // own units whose image path is imageName
};

// Attach and find a node's or a row's record (the item keeps a pointer; the
// caller frees the record when it clears the item).
void SetDeviceNodeInfo(QTreeWidgetItem* node, DeviceNodeInfo* info);
DeviceNodeInfo* DeviceNodeInfoOf(const QTreeWidgetItem* node);
void SetImageNodeInfo(QTreeWidgetItem* row, ImageNodeInfo* info);
ImageNodeInfo* ImageNodeInfoOf(const QTreeWidgetItem* row);

} // namespace Qvt
