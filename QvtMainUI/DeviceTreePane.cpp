/*
 * Builds and refreshes the device tree. It holds two groups of the driver's own units under a
 * product node, and beside that a group of the machine's other CD-ROM drives, found through ASPI.
 * Each driver query or ASPI query runs while holding that side's mutex. A build adds every node,
 * then refreshes each one's record and caption, and only then sorts. A refresh re-reads the
 * selected nodes in place, unless the driver's unit list no longer matches the tree; in that case
 * the whole tree is rebuilt. When a unit's image path changes, the matching image rows are
 * updated.
 */
#include "QvtMainUI/DeviceTreePane.h"

#include <QAction>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <algorithm>
#include <utility>

#include "Base/LittleEndian.h"
#include "Base/QvtAssert.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Ui/ExceptionBox.h"
#include "Platform/Ui/UpdateLock.h"
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "QvtCoreDLL/SharedBlock/QvtSyncHelpers.h"
#include "QvtMainUI/ConsoleCore.h"
#include "QvtMainUI/ConsoleFrame.h"
#include "QvtMainUI/DeviceNodeInfo.h"
#include "QvtMainUI/DeviceNotices.h"
#include "QvtMainUI/DeviceTreeRules.h"
#include "QvtMainUI/ImageRows.h"
#include "QvtMainUI/MainFormFrame.h"
#include "QvtMainUI/MainImageList.h"
#include "Shared/DriverAPI/DriverRecords.h"

namespace Qvt {
namespace {

// The driver lists at most this many units for the console.
constexpr uint32_t kUnitCapacity = 26;
// Targets an ASPI host adapter may have.
constexpr uint8_t kAspiTargets = 32;

constexpr QvtUnitAddress AspiDeviceAddress(uint8_t adapter, uint8_t target)
{
    // Adapter goes in byte 1 and target in byte 2: adapter 1, target 3 gives 0x00030100. Byte 0
    // stays 0 for the ASPI layer to fill with the drive letter.
    return uint32_t{adapter} << 8 | uint32_t{target} << 16; // LUN 0
}

QTreeWidgetItem* AddFixedNode(QTreeWidgetItem* node, const char* caption, const QIcon& icon)
{
    node->setText(0, QString::fromUtf8(caption));
    node->setIcon(0, icon);
    return node;
}

// The children of `parent` in the code-point order of their captions (the
// byte order of their UTF-8).
void SortChildrenByCaption(QTreeWidgetItem* parent)
{
    // The children are taken out, sorted and put back. The stable sort keeps equal captions in the
    // order they were added.
    QList<QTreeWidgetItem*> children = parent->takeChildren();
    std::stable_sort(children.begin(), children.end(), [](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
        return a->text(0).toUtf8() < b->text(0).toUtf8();
    });
    parent->addChildren(children);
}

} // namespace

CDeviceTreePane::CDeviceTreePane(IConsoleFrame& frame, IConsoleCore& core, const SDriveInterfaces& drives)
    : QObject(nullptr),
      mFrame(frame),
      mCore(core),
      mControls(frame.Controls()),
      mDriverAPI(drives.driver),
      mDriverAPIAccessMutex(drives.driverMutex),
      mWnAspi32(drives.aspi),
      mWnAspi32AccessMutex(drives.aspiMutex)
{
    ConnectDeviceTree();
}

void CDeviceTreePane::BuildDeviceTree()
{
    QTreeWidget* tree = mControls.dtvDeviceTreeView;
    // A build needs both interfaces and an empty tree; RebuildDeviceTree clears the tree first.
    QVT_ASSERT(mDriverAPI != nullptr && mWnAspi32 != nullptr && tree->topLevelItemCount() == 0);
    CUpdateLockHelper lock(tree);

    // 1. The fixed nodes.
    const QList<QIcon>& images = mControls.ilMainImageList;
    mQvtParentNode = AddFixedNode(new QTreeWidgetItem(tree), kProductNodeCaption, images.value(kImageProduct));
    mQvtHardDiskParentNode =
        AddFixedNode(new QTreeWidgetItem(mQvtParentNode), kHardDiskNodeCaption, images.value(kImageHardDisks));
    mQvCdromParentNode =
        AddFixedNode(new QTreeWidgetItem(mQvtParentNode), kCdromNodeCaption, images.value(kImageCdroms));
    mExternalCdromParentNode =
        AddFixedNode(new QTreeWidgetItem(tree), kOtherCdromNodeCaption, images.value(kImageOtherDrives));

    // 2. The driver's units, listed and asked under one hold of its mutex. A
    // unit whose query fails gets no node; its letter stays 0.
    char ownLetters[kUnitCapacity] = {};
    uint32_t listed = 0;
    {
        CSyncMutexHelper hold(mCore, mDriverAPIAccessMutex);
        QvtDeviceListEntry entries[kUnitCapacity] = {};
        // A failed lock or a failed list counts as no units, and the tree keeps only its fixed
        // nodes.
        if (hold.IsError() || mDriverAPI->ListDevices(entries, kUnitCapacity, &listed).IsError())
            listed = 0;
        // Clamped so the loop never reads past the entries or ownLetters, whatever count the
        // driver reports.
        listed = std::min(listed, kUnitCapacity);
        for (uint32_t i = 0; i < listed; ++i) {
            const QvtUnitAddress unit = LoadLE32(entries[i].bytes + QvtDeviceListEntry::kAddress);
            QvtDeviceInfo info{};
            if (mDriverAPI->QueryDevice(unit, &info).IsError())
                continue;
            ownLetters[i] = static_cast<char>(info.bytes[QvtDeviceInfo::kDriveLetter]);
            // Every unit kind other than disk goes under the CD-ROM group.
            if (LoadLE32(entries[i].bytes + QvtDeviceListEntry::kUnitKind) != kQvtUnitKindDisk)
                AddDeviceNode(mQvCdromParentNode, kDeviceTypeCdrom, unit);
            else
                AddDeviceNode(mQvtHardDiskParentNode, kDeviceTypeHardDisk, unit);
        }
    }

    // 3. The other CD-ROM drives: every target of every host adapter, under
    // one hold of the ASPI mutex. The ASPI layer sees the driver's own CD
    // units too; their letters keep them out.
    {
        CSyncMutexHelper hold(mCore, mWnAspi32AccessMutex);
        uint8_t adapters = 0;
        if (hold.IsntError() && mCore.QvtAspiGetAdapterCount(mWnAspi32, &adapters).IsntError()) {
            // The view covers every listed slot, including the 0 letters of units whose query
            // failed.
            const std::string_view own(ownLetters, listed);
            std::string others;
            for (uint8_t adapter = 0; adapter < adapters; ++adapter) {
                for (uint8_t target = 0; target < kAspiTargets; ++target) {
                    QvtUnitAddress device = AspiDeviceAddress(adapter, target);
                    uint8_t type = 0;
                    if (mCore.QvtAspiGetDeviceType(mWnAspi32, device, &type).IsError() ||
                        mCore.QvtAspiGetDriveLetter(mWnAspi32, &device).IsError())
                        continue;
                    const char letter = static_cast<char>(device & 0xFF);
                    // The rule gets both the driver's letters and the letters taken so far in this
                    // pass.
                    if (!IsOtherCdromDrive(type, letter, own, others))
                        continue;
                    others += letter;
                    AddDeviceNode(mExternalCdromParentNode, kDeviceTypeCdrom, device);
                }
            }
        }
    }

    // 4 and 5: every node's state and caption, the groups in caption order,
    // and everything open.
    RefreshNodes(DeviceNodes());
    for (QTreeWidgetItem* parent : {mQvtHardDiskParentNode, mQvCdromParentNode, mExternalCdromParentNode})
        SortChildrenByCaption(parent);
    tree->expandAll();
}

void CDeviceTreePane::ClearDeviceTree()
{
    // The records go with their nodes.
    mQvtParentNode = nullptr;
    mQvtHardDiskParentNode = nullptr;
    mQvCdromParentNode = nullptr;
    mExternalCdromParentNode = nullptr;
    mControls.dtvDeviceTreeView->clear();
}

void CDeviceTreePane::RebuildDeviceTree()
{
    // One lock spans both the clear and the build, so the empty tree is never painted.
    CUpdateLockHelper lock(mControls.dtvDeviceTreeView);
    ClearDeviceTree();
    BuildDeviceTree();
    mFrame.UpdateStatusBar();
    // After a rebuild the product node is the current item, because earlier selections point to
    // freed nodes.
    mControls.dtvDeviceTreeView->setCurrentItem(mQvtParentNode);
    // The rows' states name units that may be gone or others now.
    mImageRows->RefreshAllImageRows();
}

QTreeWidgetItem* CDeviceTreePane::AddDeviceNode(QTreeWidgetItem* parent, uint8_t deviceType, uint32_t address)
{
    auto device = std::make_unique<DeviceNodeInfo>();
    // The group is decided by parent identity, so the fixed nodes must already exist, as they do
    // in BuildDeviceTree.
    device->isExternal = parent == mExternalCdromParentNode;
    device->deviceType = deviceType;
    device->mediumLoaded = 1;
    if (device->isExternal) {
        // The ASPI address with the drive letter in its first byte.
        StoreLE32(device->aspiAddress, address);
        // The low byte of the stored little-endian address is the letter that the ASPI layer wrote
        // into it.
        device->driveLetter = static_cast<char>(device->aspiAddress[0]);
    } else {
        device->unitAddress = address; // the letter comes with the first refresh
    }
    return AddDeviceNodeItem(parent, std::move(device));
}

bool CDeviceTreePane::IsDeviceNode(const QTreeWidgetItem* node) const
{
    return GroupOf(node) != EDeviceGroup::None;
}

EDeviceGroup CDeviceTreePane::GroupOf(const QTreeWidgetItem* node) const
{
    // Only direct children of the three group nodes are devices. Null, the fixed nodes and every
    // node after ClearDeviceTree give None.
    const QTreeWidgetItem* parent = node != nullptr ? node->parent() : nullptr;
    if (parent == nullptr)
        return EDeviceGroup::None;
    return parent == mQvtHardDiskParentNode     ? EDeviceGroup::HardDisks
           : parent == mQvCdromParentNode       ? EDeviceGroup::Cdroms
           : parent == mExternalCdromParentNode ? EDeviceGroup::OtherDrives
                                                : EDeviceGroup::None;
}

QTreeWidgetItem* CDeviceTreePane::SelectedTreeNode() const
{
    // Returns the first selected item, or null when nothing is selected.
    return mControls.dtvDeviceTreeView->selectedItems().value(0, nullptr);
}

QTreeWidgetItem* CDeviceTreePane::FindNextDeviceNode(QTreeWidgetItem* after) const
{
    // The iterator walks the tree in pre-order; starting one past `after` lets callers chain calls
    // to visit every device node once.
    QTreeWidgetItemIterator next = after != nullptr ? ++QTreeWidgetItemIterator(after)
                                                    : QTreeWidgetItemIterator(mControls.dtvDeviceTreeView);
    for (; *next != nullptr; ++next) {
        if (IsDeviceNode(*next)) {
            QVT_ASSERT(DeviceNodeInfoOf(*next) != nullptr);
            return *next;
        }
    }
    return nullptr;
}

QTreeWidgetItem* CDeviceTreePane::FindDeviceNodeByDrive(char letter) const
{
    // Returns the first match in tree order. Own units carry letter 0 until their first refresh.
    for (QTreeWidgetItem* node = FindNextDeviceNode(nullptr); node != nullptr; node = FindNextDeviceNode(node))
        if (DeviceNodeInfoOf(node)->driveLetter == letter)
            return node;
    return nullptr;
}

QTreeWidgetItem* CDeviceTreePane::FindUnitNode(uint32_t address) const
{
    for (QTreeWidgetItem* node = FindNextDeviceNode(nullptr); node != nullptr; node = FindNextDeviceNode(node)) {
        const DeviceNodeInfo& device = *DeviceNodeInfoOf(node);
        // External nodes are skipped; their unitAddress stays 0 and would match address 0.
        if (!device.isExternal && device.unitAddress == address)
            return node;
    }
    return nullptr;
}

void CDeviceTreePane::RefreshDeviceNodeInfo(QTreeWidgetItem* node)
{
    QVT_ASSERT(node != nullptr && IsDeviceNode(node));
    DeviceNodeInfo& device = *DeviceNodeInfoOf(node);
    bool answered = false;
    if (device.isExternal) {
        // Each branch holds only its own side's mutex, and only for its one query; the volume
        // label below is read outside it.
        CSyncMutexHelper hold(mCore, mWnAspi32AccessMutex);
        uint8_t present = 0;
        answered = hold.IsntError() &&
                   mCore.QvtAspiIsMediaPresent(mWnAspi32, LoadLE32(device.aspiAddress), &present).IsntError();
        if (answered)
            device.mediumLoaded = present;
    } else {
        CSyncMutexHelper hold(mCore, mDriverAPIAccessMutex);
        QvtDeviceInfo info{};
        answered = hold.IsntError() && mDriverAPI->QueryDevice(device.unitAddress, &info).IsntError();
        if (answered) {
            // The path is swapped in first so that the old one is still known for the row refresh
            // below.
            const std::string oldPath = std::exchange(device.imagePath, UnitImagePath(info));
            device.driveLetter = static_cast<char>(info.bytes[QvtDeviceInfo::kDriveLetter]);
            device.mediumLoaded = info.bytes[QvtDeviceInfo::kMediumInDrive];
            // The rows of the image that left and of the one that came show
            // where they are mounted.
            if (!oldPath.empty())
                mImageRows->RefreshImageRows(oldPath);
            if (!device.imagePath.empty() && device.imagePath != oldPath)
                mImageRows->RefreshImageRows(device.imagePath);
        }
    }
    // A drive that did not answer keeps what was known of it.
    if (answered) {
        SDriveVolume volume = GetVolumeLabel(device.driveLetter);
        device.volumeLabel = std::move(volume.label);
        device.hasVolume = volume.present;
    }
}

uint32_t CDeviceTreePane::ImageTypeOf(const std::string& path)
{
    // The image rows are asked first; otherwise the path is converted to code page 936 for the
    // core query. A failed conversion or query gives 0.
    uint32_t imageType = 0;
    if (mImageRows->RowImageType(path, imageType))
        return imageType;
    std::string stored;
    if (Text::Cp936FromUtf8(path, stored).IsError() || mCore.QvtGetImageType(stored.c_str(), &imageType).IsError())
        return 0;
    return imageType;
}

void CDeviceTreePane::UpdateDeviceNodeText(QTreeWidgetItem* node)
{
    const DeviceNodeInfo& device = *DeviceNodeInfoOf(node);
    // Only a hard disk that holds an image gets a real type; every other node passes 0.
    const bool heldDisk = device.deviceType == kDeviceTypeHardDisk && !device.imagePath.empty();
    const SDeviceNodeText text = DeviceNodeText(device, heldDisk ? ImageTypeOf(device.imagePath) : 0);
    node->setText(0, QString::fromStdString(text.caption));
    node->setIcon(0, mControls.ilMainImageList.value(text.icon));
}

void CDeviceTreePane::RefreshDevices(QTreeWidgetItem* node)
{
    // A given node is refreshed alone. Otherwise all nodes are refreshed if the driver's units
    // still match the tree, and if not, the tree is rebuilt.
    if (node != nullptr) {
        RefreshNodes({node});
    } else if (TreeHoldsListedUnits()) {
        RefreshNodes(DeviceNodes());
    } else {
        const QTreeWidgetItem* selected = SelectedTreeNode();
        // The letter is kept because the rebuild frees the selected node; the node that has the
        // same letter afterward is selected again.
        const char letter = IsDeviceNode(selected) ? DeviceNodeInfoOf(selected)->driveLetter : '\0';
        RebuildDeviceTree();
        if (QTreeWidgetItem* again = letter != '\0' ? FindDeviceNodeByDrive(letter) : nullptr)
            mControls.dtvDeviceTreeView->setCurrentItem(again);
    }
}

QList<QTreeWidgetItem*> CDeviceTreePane::DeviceNodes() const
{
    QList<QTreeWidgetItem*> nodes;
    for (QTreeWidgetItem* next = FindNextDeviceNode(nullptr); next != nullptr; next = FindNextDeviceNode(next))
        nodes.append(next);
    return nodes;
}

bool CDeviceTreePane::TreeHoldsListedUnits()
{
    // When the answer is unknown (groups missing, a failed lock or a failed list), this returns
    // true so the caller refreshes instead of rebuilding.
    if (mQvtHardDiskParentNode == nullptr || mQvCdromParentNode == nullptr)
        return true;
    CSyncMutexHelper hold(mCore, mDriverAPIAccessMutex);
    QvtDeviceListEntry entries[kUnitCapacity] = {};
    uint32_t listed = 0;
    if (hold.IsError() || mDriverAPI->ListDevices(entries, kUnitCapacity, &listed).IsError())
        return true;
    listed = std::min(listed, kUnitCapacity);
    // Counts must match first. Then each listed unit needs a node in its kind's group: with two
    // listed disks, a disk found under the CD-ROM group returns false.
    if (static_cast<int>(listed) != mQvtHardDiskParentNode->childCount() + mQvCdromParentNode->childCount())
        return false;
    for (uint32_t i = 0; i < listed; ++i) {
        const QTreeWidgetItem* unit = FindUnitNode(LoadLE32(entries[i].bytes + QvtDeviceListEntry::kAddress));
        const bool disk = LoadLE32(entries[i].bytes + QvtDeviceListEntry::kUnitKind) == kQvtUnitKindDisk;
        if (unit == nullptr || unit->parent() != (disk ? mQvtHardDiskParentNode : mQvCdromParentNode))
            return false;
    }
    return true;
}

void CDeviceTreePane::RefreshNodes(const QList<QTreeWidgetItem*>& nodes)
{
    // All queries run first, then every caption and icon is set under one update lock, and the
    // action states are updated once at the end.
    for (QTreeWidgetItem* device : nodes)
        RefreshDeviceNodeInfo(device);
    {
        CUpdateLockHelper lock(mControls.dtvDeviceTreeView);
        for (QTreeWidgetItem* device : nodes)
            UpdateDeviceNodeText(device);
    }
    mFrame.UpdateActionStates();
}

void CDeviceTreePane::UseImageRows(IImageRows* rows)
{
    // A null argument selects the built-in mNoImageRows, so mImageRows is never null.
    mImageRows = rows != nullptr ? rows : &mNoImageRows;
}

void CDeviceTreePane::dtvDeviceTreeViewChange()
{
    // While the tree is cleared or built its groups are not all there.
    if (mQvtHardDiskParentNode != nullptr && mQvCdromParentNode != nullptr && mExternalCdromParentNode != nullptr)
        mFrame.UpdateActionStates();
}

void CDeviceTreePane::ConnectDeviceTree()
{
    QObject::connect(mControls.dtvDeviceTreeView, &QTreeWidget::itemSelectionChanged, this,
                     Ui::Guarded([this] { dtvDeviceTreeViewChange(); }));
    // The action names must match the frame's action names exactly as they are written.
    QObject::connect(mFrame.Action("actRefrehDevice"), &QAction::triggered, this,
                     Ui::Guarded([this](bool) { RefreshDevices(nullptr); }));
    QObject::connect(mFrame.Action("actRescanBus"), &QAction::triggered, this,
                     Ui::Guarded([this](bool) { RebuildDeviceTree(); }));
}

void CDeviceTreePane::DeviceChanged(const SDeviceNotice& notice)
{
    switch (notice.action) {
    case SDeviceNotice::EAction::None:
        break;
    case SDeviceNotice::EAction::RefreshDrives:
        // A medium came or went: the drives of the notice read theirs again.
        for (const char letter : notice.letters)
            if (QTreeWidgetItem* node = FindDeviceNodeByDrive(letter))
                RefreshDevices(node);
        break;
    case SDeviceNotice::EAction::Rescan:
        // A volume came or went: the units may be others now.
        RebuildDeviceTree();
        break;
    }
}

} // namespace Qvt
