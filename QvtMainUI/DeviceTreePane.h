// The left pane of the console: the device tree, the driver's own units
// grouped by kind under its four fixed nodes, and the other CD-ROM drives
// of the machine, each node with the record of what the console knows of
// its drive. Built at the form's creation and on a bus rescan, refreshed on
// the refresh command and whenever a drive changes; every refresh repaints
// the tree once. The pane tells its frame when its selection or its counts
// changed, and asks the image list (IImageRows) about the images its units
// hold.
#pragma once

#include <QList>
#include <QObject>

#include <cstdint>
#include <string>

#include "Base/Win32Types.h"
#include "QvtMainUI/ActionStates.h"
#include "QvtMainUI/ImageRows.h"

class QTreeWidgetItem;

namespace Qvt {

class IConsoleCore;
class IConsoleFrame;
class IQvtDriverAPI;
class IWnAspi32;
struct SDeviceNotice;
struct SMainFormControls;

// The driver's and the ASPI manager's interfaces with their mutexes, which
// the tree and the commands on drives use; the form's, outliving both.
struct SDriveInterfaces {
    IQvtDriverAPI* driver = nullptr;
    Win32::HANDLE driverMutex = nullptr;
    IWnAspi32* aspi = nullptr;
    Win32::HANDLE aspiMutex = nullptr;
};

class CDeviceTreePane final : public QObject {
public:
    // The drives' interfaces and `frame` outlive the pane.
    CDeviceTreePane(IConsoleFrame& frame, IConsoleCore& core, const SDriveInterfaces& drives);

    // Build fills the empty tree: the four fixed nodes, a node for each of
    // the driver's units and each other CD-ROM drive of the ASPI scan, all
    // refreshed, sorted and expanded. Clear frees every node with its
    // record; Rebuild (the bus rescan) does both and selects the product
    // node.
    void BuildDeviceTree();
    void ClearDeviceTree();
    void RebuildDeviceTree();
    // A device node under `parent` (the other drives' group: `address` is
    // the ASPI address with the drive letter in its first byte; else the
    // unit's address).
    QTreeWidgetItem* AddDeviceNode(QTreeWidgetItem* parent, uint8_t deviceType, uint32_t address);
    // The device node after `after` in tree order (the first with null);
    // null past the last.
    QTreeWidgetItem* FindNextDeviceNode(QTreeWidgetItem* after) const;
    QTreeWidgetItem* FindDeviceNodeByDrive(char letter) const;
    // The node of the driver's unit at `address`; null for none.
    QTreeWidgetItem* FindUnitNode(uint32_t address) const;
    // A node's record from its drive, and its caption and picture from its
    // record.
    void RefreshDeviceNodeInfo(QTreeWidgetItem* node);
    void UpdateDeviceNodeText(QTreeWidgetItem* node);
    // Both, for one node or (null) every device node, then the commands'
    // states. Every device node: when the driver lists other units than the
    // tree holds (a host that was restarted meanwhile lists its units anew,
    // a unit came or went while no notice reached the console), the tree is
    // built again instead, the selected drive kept, and the image rows show
    // where their images are now.
    void RefreshDevices(QTreeWidgetItem* node);
    // The system's notice of a volume or a medium that came or went: the
    // drives it names read theirs again, or the tree is built again.
    void DeviceChanged(const SDeviceNotice& notice);
    QTreeWidgetItem* ProductNode() const { return mQvtParentNode; }
    QTreeWidgetItem* HardDiskNode() const { return mQvtHardDiskParentNode; }
    QTreeWidgetItem* CdromNode() const { return mQvCdromParentNode; }
    QTreeWidgetItem* OtherCdromNode() const { return mExternalCdromParentNode; }
    // The group a node belongs to: its parent's, None for a node that is no
    // device (or none).
    EDeviceGroup GroupOf(const QTreeWidgetItem* node) const;
    // The tree's selected node; null for none.
    QTreeWidgetItem* SelectedTreeNode() const;
    // The device type of the image at `path`: its row's, else the core's;
    // 0 when neither can tell.
    uint32_t ImageTypeOf(const std::string& path);

    // The image list as the tree asks it (none: no rows).
    void UseImageRows(IImageRows* rows);

private:
    void ConnectDeviceTree();
    bool IsDeviceNode(const QTreeWidgetItem* node) const;
    // Whether the tree's own units are the ones the driver lists now; true
    // when the driver cannot be asked (the tree is kept as it is).
    bool TreeHoldsListedUnits();
    QList<QTreeWidgetItem*> DeviceNodes() const;
    void RefreshNodes(const QList<QTreeWidgetItem*>& nodes);
    void dtvDeviceTreeViewChange();

    IConsoleFrame& mFrame;
    IConsoleCore& mCore;
    const SMainFormControls& mControls;
    IQvtDriverAPI* mDriverAPI;
    Win32::HANDLE mDriverAPIAccessMutex;
    IWnAspi32* mWnAspi32;
    Win32::HANDLE mWnAspi32AccessMutex;

    // The four fixed nodes; null until the tree is built.
    QTreeWidgetItem* mQvtParentNode = nullptr;
    QTreeWidgetItem* mQvtHardDiskParentNode = nullptr;
    QTreeWidgetItem* mQvCdromParentNode = nullptr;
    QTreeWidgetItem* mExternalCdromParentNode = nullptr;
    CNoImageRows mNoImageRows;
    IImageRows* mImageRows = &mNoImageRows;
};

} // namespace Qvt
