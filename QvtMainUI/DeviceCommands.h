// CDeviceCommands, the console's commands on drives: mount an image on one
// of the driver's units, unmount one unit or all, eject and load the medium
// of a unit or of another CD-ROM drive, make a CD image of a disc, and
// change the number of units. Every change goes through the core; afterwards
// the device tree reads again the node and the image rows that changed. The
// commands find their drives in the tree, show their busy text and failures
// through the frame, and hand new images to the image list once it is made.
//
// The core may show dialogs meanwhile, whose loops deliver other events: a
// node is found again by its unit or letter after each call, never kept
// across one.
#pragma once

#include <QObject>

#include <cstdint>
#include <string>

#include "QvtMainUI/DeviceTreePane.h"

class CDynHalvornHelper;
class QTreeWidgetItem;

namespace Qvt {

class CImageListPane;
class IConsoleCore;
class IConsoleFrame;
struct SMainFormControls;

namespace Ui {
class CTrayIcon;
}

class CDeviceCommands final : public QObject {
public:
    // Connects the commands to the frame's actions and its count timer; the
    // frame, the core, the tree, the drives' interfaces, the public-key
    // helper and the tray icon outlive the commands.
    CDeviceCommands(IConsoleFrame& frame, IConsoleCore& core, CDeviceTreePane& tree, const SDriveInterfaces& drives,
                    CDynHalvornHelper& publicKeyHelper, Ui::CTrayIcon& trayIcon);

    // The image list, once made (none: no rows to refresh or join).
    void UseImageList(CImageListPane* images) { mImageList = images; }

    // Mount and unmount show a busy text while the core works and refresh
    // what changed; their failures, but a cancel, go to the error box.
    void MountImage(QTreeWidgetItem* node, const std::string& imagePath);
    void UnmountImage(QTreeWidgetItem* node);
    // Asks first; every unit.
    void UnmountAllImages();
    // The open dialog's image mounted on the unit of `letter`.
    void BrowseAndMount(char letter);
    // The medium of the drive `letter`, out and in; false when no node has
    // the letter or the drive did not do it (nothing is shown).
    bool EjectTray(char letter);
    bool LoadTray(char letter);
    // The CD-from-disc wizard on the drive's disc; the new image joins the
    // list.
    void MakeImageFromCdrom(QTreeWidgetItem* node);
    // Asks the driver for new unit counts; the surplus units go when the
    // timer fires (ChangeDeviceCountTimerTimer), on NT 4 at the next start.
    void ChangeDeviceCount(uint32_t hardDisks, uint32_t cdroms);
    void ChangeDeviceCountTimerTimer();

    // The commands on the tree's selected node.
    void actUnMountImageExecute();
    void actUnMountAllImagesExecute();
    void actEjectTrayExecute();
    void actLoadTrayExecute();
    void actMakeISOImageExecute();
    void actChangeDeviceCountExecute();

private:
    void ConnectDeviceActions();
    // Ejects or loads (`move`) the medium of the selected drive, then reads
    // the drive again.
    void MoveSelectedTray(bool (CDeviceCommands::*move)(char letter));

    IConsoleFrame& mFrame;
    const SMainFormControls& mControls;
    IConsoleCore& mCore;
    CDeviceTreePane& mDeviceTree;
    const SDriveInterfaces mDrives;
    CDynHalvornHelper& mPublicKeyHelper;
    Ui::CTrayIcon& mTrayIcon;
    CImageListPane* mImageList = nullptr;
};

} // namespace Qvt
