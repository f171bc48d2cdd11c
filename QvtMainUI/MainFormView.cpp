// What the main form shows of its state: which commands can run, the status
// bar's text and counts, a failed command's error box, the checked skin.
#include <QAction>
#include <QResizeEvent>
#include <QTreeWidget>

#include "QvtMainUI/ActionStates.h"
#include "QvtMainUI/ConsoleCore.h"
#include "QvtMainUI/DeviceActionRules.h"
#include "QvtMainUI/DeviceNodeInfo.h"
#include "QvtMainUI/DeviceTreePane.h"
#include "QvtMainUI/ImageList.h"
#include "QvtMainUI/MainActions.h"
#include "QvtMainUI/QvtMainForm.h"
#include "QvtMainUI/StatusBar.h"

namespace Qvt {

// Gathers the tree's selected node and the image list's selected path into one selection, asks
// DecideActionStates which commands may run, and enables each action from the answer.
void TfrmMainUI::UpdateActionStates()
{
    SActionSelection selection;
    const QTreeWidgetItem* node = mDeviceTree->SelectedTreeNode();
    selection.device = DeviceNodeInfoOf(node);
    // The group is looked up only when the node carries device info; otherwise it is None.
    selection.group = selection.device != nullptr ? mDeviceTree->GroupOf(node) : EDeviceGroup::None;
    const std::string imagePath = mImageList != nullptr ? mImageList->SelectedImagePath() : std::string();
    // The pointer refers to a local string, so it is valid only during this call. An empty path
    // leaves imagePath as it was.
    if (!imagePath.empty())
        selection.imagePath = &imagePath;

    const SActionStates states = DecideActionStates(selection);
    Action("actUnMountImage")->setEnabled(states.unMountImage);
    Action("actLoadTray")->setEnabled(states.loadTray);
    Action("actEjectTray")->setEnabled(states.ejectTray);
    Action("actMakeISOImage")->setEnabled(states.makeIsoImage);
    Action("actShellProperty")->setEnabled(states.shellProperty);
    // Some commands share a flag: Explorer follows shellProperty, while Locate and Wipe follow
    // removeImage.
    Action("actExplorer")->setEnabled(states.shellProperty);
    Action("actSystemProperty")->setEnabled(states.systemProperty);
    Action("actRemoveImage")->setEnabled(states.removeImage);
    Action("actLocateImage")->setEnabled(states.removeImage);
    Action("actWipeImage")->setEnabled(states.removeImage);
    Action("actRepairImage")->setEnabled(states.repairImage);
    // Mirrors whatever actChangeDeviceCount's enabled state is at the moment of this call.
    Action("actUnMountAllImages")->setEnabled(Action("actChangeDeviceCount")->isEnabled());
}

void TfrmMainUI::UpdateStatusBar()
{
    // A group node that is missing counts as 0.
    const auto count = [](const QTreeWidgetItem* parent) {
        return QString::number(parent != nullptr ? parent->childCount() : 0);
    };
    TStatusBar* bar = mControls.sbStatusBar;
    // Panels: 0 holds the text, 1 to 3 the hard-disk, CD-ROM and other-drive counts, and 4 the
    // image count.
    bar->SetPanelText(0, mStatusText);
    bar->SetPanelText(1, count(mDeviceTree->HardDiskNode()));
    bar->SetPanelText(2, count(mDeviceTree->CdromNode()));
    bar->SetPanelText(3, count(mDeviceTree->OtherCdromNode()));
    bar->SetPanelText(4, QString::number(mImageList != nullptr ? mImageList->Model().Count() : 0));
    // repaint paints immediately instead of waiting for the event loop.
    bar->repaint();
}

void TfrmMainUI::SetStatusText(const QString& text)
{
    // The text is stored so that every later UpdateStatusBar call shows it again.
    mStatusText = text;
    UpdateStatusBar();
}

void TfrmMainUI::ShowFailure(const CErrorState& error)
{
    // Shows the error box only for errors that ShowsErrorBox accepts; all other errors are passed
    // over silently.
    if (ShowsErrorBox(error))
        mCore.QvtShowErrorBox(error.ErrorCode(), error.SystemError());
}

void TfrmMainUI::FormResize()
{
    TStatusBar* bar = mControls.sbStatusBar;
    // Panel 0 gets whatever width StatusTextPanelWidth computes from the bar's width and the
    // current panel widths.
    bar->SetPanelWidth(0, StatusTextPanelWidth(bar->width(), bar->PanelWidths()));
}

void TfrmMainUI::resizeEvent(QResizeEvent* event)
{
    // The base class handles the resize first, so the bar's width is already up to date when
    // FormResize reads it.
    QMainWindow::resizeEvent(event);
    FormResize();
}

void TfrmMainUI::CheckSkinMenuItem(int32_t skinId)
{
    CheckSkinEntry(mControls.skinEntries, skinId);
}

} // namespace Qvt
