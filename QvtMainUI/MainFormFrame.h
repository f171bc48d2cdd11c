// The main form's controls, laid out as the form resource had them: the
// menu bar and the toolbar over the device tree (left) and, right of its
// splitter, the image list over the detail panel, with the status bar at the
// bottom; the action list, the main image list and the skin entries beside
// them. Object names are the form's, so that the parts and the tests find
// them. Building the frame connects no command.
#pragma once

#include <QIcon>
#include <QList>

#include "QvtMainUI/MainMenus.h"

class QAction;
class QCheckBox;
class QLabel;
class QListView;
class QMainWindow;
class QObject;
class QSplitter;
class QStackedWidget;
class QTabWidget;
class QTextEdit;
class QTimer;
class QToolBar;
class QTreeView;
class QTreeWidget;
class QWidget;

namespace Qvt {

class TStatusBar;

// The value controls of the detail panel's first page.
struct SImageDetailControls {
    QList<QLabel*> captions; // "镜像名称:" to "装载状态:", in page order
    QLabel* lbImageNameValue = nullptr;
    QLabel* lbImageTypeValue = nullptr;
    QLabel* lbImageSizeValue = nullptr;
    QLabel* lbImagePathValue = nullptr;
    QCheckBox* ckbIsEncrypted = nullptr;
    QCheckBox* ckbIsCompressed = nullptr;
    QLabel* lbMountStateValue = nullptr;
};

struct SMainFormControls {
    QList<QIcon> ilMainImageList;
    QObject* ActionList = nullptr;
    QList<QAction*> skinEntries;
    QMenuBar* teTeMenuBar = nullptr;
    SMenuBarEntries menuEntries;
    SPopupMenus popupMenus;
    STrayMenu trayMenu;
    QToolBar* ctrlbarToolBar = nullptr;
    QSplitter* sptDeviceWindow = nullptr; // the device pane | the image side
    QTreeWidget* dtvDeviceTreeView = nullptr;
    QSplitter* sptImageDetail = nullptr; // the image list over the detail panel
    QStackedWidget* stkImageViews = nullptr; // the report view, or the icon view
    QTreeView* ilvImageListView = nullptr;
    QListView* ilvImageIconView = nullptr;
    QWidget* pnlImageDetail = nullptr;
    QTabWidget* tePageControl = nullptr;
    SImageDetailControls detail;
    QTextEdit* redtImageDetail = nullptr;
    TStatusBar* sbStatusBar = nullptr;
    QTimer* AutoUpdateTimer = nullptr;
    QTimer* ChangeDeviceCountTimer = nullptr;
};

// The design sizes.
inline constexpr int kMainFormMinWidth = 650;
inline constexpr int kMainFormMinHeight = 440;
inline constexpr int kDeviceTreeWidth = 225;
inline constexpr int kImageDetailHeight = 186;

SMainFormControls BuildMainFormFrame(QMainWindow* form);

} // namespace Qvt
