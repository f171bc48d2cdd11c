/*
 * Builds the main window's widget tree and returns pointers to its parts in one SMainFormControls.
 * BuildMainFormFrame makes the icon list first, because the action list, menu bar, tray menu and
 * status bar each take it. It then builds the menus, the toolbar, and two nested splitters that
 * hold the device tree, a stack of two image views and the detail panel, and ends with the status
 * bar and two timers. Each widget is parented to the form or to one of the form's descendants, so
 * Qt's parent ownership frees them and the struct only points at them.
 */
#include "QvtMainUI/MainFormFrame.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QMainWindow>
#include <QMenuBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "Platform/Ui/Form.h"
#include "QvtMainUI/DeviceTreeView.h"
#include "QvtMainUI/MainActions.h"
#include "QvtMainUI/MainImageList.h"
#include "QvtMainUI/StatusBar.h"

namespace Qvt {
namespace {

// The image list's report view; its model and the other views come with
// the image list.
QTreeView* MakeImageList(QWidget* parent)
{
    // Read-only report view with single-row selection, drag and a custom context menu, so a caller
    // must handle the context-menu request. No model is set here.
    auto* list = new QTreeView(parent);
    list->setObjectName(QStringLiteral("ilvImageListView"));
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setAllColumnsShowFocus(true);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setDragEnabled(true);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    list->setIconSize(QSize(16, 16));
    // The last column does not stretch, so each column keeps its own width instead of the last one
    // filling the rest.
    list->header()->setStretchLastSection(false);
    list->header()->setSectionsMovable(false);
    return list;
}

// The same rows as icons or a list.
QListView* MakeImageIconView(QWidget* parent)
{
    // Uses the report view's selection, drag and context-menu settings, so both pages of the stack
    // behave alike. Adjust lays the items out again whenever the view is resized.
    auto* view = new QListView(parent);
    view->setObjectName(QStringLiteral("ilvImageIconView"));
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setDragEnabled(true);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    view->setResizeMode(QListView::Adjust);
    return view;
}

// Puts the caption in column 0 and the value in column 1 of `row`, then appends the caption to
// detail.captions. The list's order is therefore the order of the calls, not the row numbers. The
// caption is decoded as UTF-8 and parented to the grid's widget.
QLabel* AddDetailRow(QGridLayout* grid, int row, const char* caption, QWidget* value, SImageDetailControls& detail)
{
    auto* label = new QLabel(QString::fromUtf8(caption), grid->parentWidget());
    grid->addWidget(label, row, 0);
    grid->addWidget(value, row, 1);
    detail.captions.append(label);
    return label;
}

// A named label whose text can be selected with the mouse but not edited.
QLabel* ValueLabel(QWidget* page, const char* name)
{
    auto* label = new QLabel(page);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Disabled, so the box shows a flag that the user cannot change.
QCheckBox* ValueBox(QWidget* page, const char* name)
{
    auto* box = new QCheckBox(page);
    box->setObjectName(QString::fromLatin1(name));
    box->setEnabled(false);
    return box;
}

// The detail panel: a page of labels ("简明信息"), a page with the whole text
// ("详细信息") and a page that is never shown ("描述信息").
QWidget* MakeDetailPanel(QWidget* parent, SMainFormControls& controls)
{
    auto* panel = new QWidget(parent);
    panel->setObjectName(QStringLiteral("pnlImageDetail"));
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* pages = new QTabWidget(panel);
    pages->setObjectName(QStringLiteral("tePageControl"));
    layout->addWidget(pages);

    auto* brief = new QWidget(pages);
    brief->setObjectName(QStringLiteral("tabBriefInfo"));
    auto* grid = new QGridLayout(brief);
    // The value column takes all spare width; the caption column keeps its natural width.
    grid->setColumnStretch(1, 1);
    grid->setVerticalSpacing(4);
    SImageDetailControls& detail = controls.detail;
    detail.lbImageNameValue = ValueLabel(brief, "lbImageNameValue");
    detail.lbImageTypeValue = ValueLabel(brief, "lbImageTypeValue");
    detail.lbImageSizeValue = ValueLabel(brief, "lbImageSizeValue");
    detail.lbImagePathValue = ValueLabel(brief, "lbImagePathValue");
    detail.ckbIsEncrypted = ValueBox(brief, "ckbIsEncrypted");
    detail.ckbIsCompressed = ValueBox(brief, "ckbIsCompressed");
    detail.lbMountStateValue = ValueLabel(brief, "lbMountStateValue");
    // Rows 0 to 6 are added in page order, which is what gives captions its order.
    AddDetailRow(grid, 0, "镜像名称:", detail.lbImageNameValue, detail);
    AddDetailRow(grid, 1, "镜像类型:", detail.lbImageTypeValue, detail);
    AddDetailRow(grid, 2, "镜像大小:", detail.lbImageSizeValue, detail);
    AddDetailRow(grid, 3, "镜像全路径:", detail.lbImagePathValue, detail);
    AddDetailRow(grid, 4, "加密:", detail.ckbIsEncrypted, detail);
    AddDetailRow(grid, 5, "压缩:", detail.ckbIsCompressed, detail);
    AddDetailRow(grid, 6, "装载状态:", detail.lbMountStateValue, detail);
    // The empty row 7 takes all spare height, so the seven rows stay packed at the top of the
    // page.
    grid->setRowStretch(7, 1);
    pages->addTab(brief, QStringLiteral("简明信息"));

    auto* text = new QTextEdit(pages);
    text->setObjectName(QStringLiteral("redtImageDetail"));
    text->setReadOnly(true);
    text->setLineWrapMode(QTextEdit::NoWrap);
    // With wrapping off, long lines scroll sideways. Both bars are always shown, so the text area
    // does not change size as the content changes.
    text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    controls.redtImageDetail = text;
    pages->addTab(text, QStringLiteral("详细信息"));

    auto* description = new QWidget(pages);
    description->setObjectName(QStringLiteral("tabDescription"));
    // addTab returns the new tab's index, and setTabVisible uses it to hide the tab. The page
    // itself still exists as the third tab.
    pages->setTabVisible(pages->addTab(description, QStringLiteral("描述信息")), false);

    // Set last. The detail controls and redtImageDetail were already written into `controls`
    // above.
    controls.tePageControl = pages;
    return panel;
}

// The interval is in milliseconds. The timer is only created and is not started here.
QTimer* MakeTimer(QObject* parent, const char* name, int interval)
{
    auto* timer = new QTimer(parent);
    timer->setObjectName(QString::fromLatin1(name));
    timer->setInterval(interval);
    return timer;
}

} // namespace

SMainFormControls BuildMainFormFrame(QMainWindow* form)
{
    SMainFormControls controls;
    form->setFont(Ui::FormFont());
    form->setMinimumSize(kMainFormMinWidth, kMainFormMinHeight);
    // The form starts at its minimum size (650 x 440), which is also the size the splitter sizes
    // below are based on.
    form->resize(kMainFormMinWidth, kMainFormMinHeight);

    // Must come before the actions, menus, tray menu and status bar, because each of them is
    // handed this list.
    controls.ilMainImageList = MakeMainImageList();
    controls.ActionList = CreateActionList(form, controls.ilMainImageList);
    controls.skinEntries = CreateSkinEntries(form);

    controls.teTeMenuBar = new QMenuBar(form);
    controls.teTeMenuBar->setObjectName(QStringLiteral("teTeMenuBar"));
    controls.menuEntries =
        FillMenuBar(controls.teTeMenuBar, controls.ActionList, controls.skinEntries, controls.ilMainImageList);
    // The entries FillMenuBar returns are kept so that later code can reach individual menu items.
    form->setMenuBar(controls.teTeMenuBar);
    controls.popupMenus = MakePopupMenus(form, controls.ActionList);
    controls.trayMenu = MakeTrayMenu(form, controls.ActionList, controls.ilMainImageList);

    controls.ctrlbarToolBar = new QToolBar(form);
    controls.ctrlbarToolBar->setObjectName(QStringLiteral("ctrlbarToolBar"));
    // The toolbar is fixed to the top area and cannot be dragged away.
    controls.ctrlbarToolBar->setMovable(false);
    FillToolBar(controls.ctrlbarToolBar, controls.ActionList);
    form->addToolBar(Qt::TopToolBarArea, controls.ctrlbarToolBar);

    controls.sptDeviceWindow = new QSplitter(Qt::Horizontal, form);
    controls.sptDeviceWindow->setObjectName(QStringLiteral("sptDeviceWindow"));
    controls.sptDeviceWindow->setChildrenCollapsible(false);
    // A splitter numbers its panes in creation order. The tree view is pane 0 of sptDeviceWindow
    // and sptImageDetail is pane 1. Inside sptImageDetail, the stack is pane 0 and the detail
    // panel is pane 1, which is why the stretch factors below use 1 and 0.
    controls.dtvDeviceTreeView = new TDeviceTreeView(controls.sptDeviceWindow);
    controls.sptImageDetail = new QSplitter(Qt::Vertical, controls.sptDeviceWindow);
    controls.sptImageDetail->setObjectName(QStringLiteral("sptImageDetail"));
    controls.sptImageDetail->setChildrenCollapsible(false);
    controls.stkImageViews = new QStackedWidget(controls.sptImageDetail);
    controls.stkImageViews->setObjectName(QStringLiteral("stkImageViews"));
    controls.ilvImageListView = MakeImageList(controls.stkImageViews);
    controls.ilvImageIconView = MakeImageIconView(controls.stkImageViews);
    // The report view is added first and is index 0, so it is the page the stack shows after
    // construction.
    controls.stkImageViews->addWidget(controls.ilvImageListView);
    controls.stkImageViews->addWidget(controls.ilvImageIconView);
    controls.pnlImageDetail = MakeDetailPanel(controls.sptImageDetail, controls);
    // When the window grows, extra width goes to the image side and extra height goes to the image
    // views; the tree and the detail panel keep their size.
    controls.sptDeviceWindow->setStretchFactor(1, 1);
    controls.sptImageDetail->setStretchFactor(0, 1);
    // With the design sizes this gives widths 225 and 650 - 225 = 425, and heights 440 - 186 = 254
    // and 186.
    controls.sptDeviceWindow->setSizes({kDeviceTreeWidth, kMainFormMinWidth - kDeviceTreeWidth});
    controls.sptImageDetail->setSizes({kMainFormMinHeight - kImageDetailHeight, kImageDetailHeight});
    form->setCentralWidget(controls.sptDeviceWindow);

    controls.sbStatusBar = new TStatusBar(form, controls.ilMainImageList);
    form->setStatusBar(controls.sbStatusBar);

    // Intervals of 1 s and 10 s. Neither timer is started here.
    controls.AutoUpdateTimer = MakeTimer(form, "AutoUpdateTimer", 1000);
    controls.ChangeDeviceCountTimer = MakeTimer(form, "ChangeDeviceCountTimer", 10000);
    return controls;
}

} // namespace Qvt
