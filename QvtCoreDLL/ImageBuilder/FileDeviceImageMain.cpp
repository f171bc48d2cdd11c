/*
 * The image builder's main window: a folder tree and a file list over an ImageBuilderTreeModel,
 * with menus, a toolbar, two popup menus and four status panels built from one set of actions.
 * Edits, drops and the add and delete actions go to the model, which the window serves through
 * Ask, StatusChanged, FolderAdded, FolderRemoving and Pump. mTreeItems maps each folder node to
 * its tree item, and ShowFolder keeps the current folder, the tree's current item, the list rows
 * and the enabled actions in step. Long operations run under a busy dialog with both views frozen,
 * and pressing an image disables every action until it ends. Made images may be added to the image
 * database.
 */
#include "QvtCoreDLL/ImageBuilder/FileDeviceImageMain.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolBar>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <new>
#include <utility>
#include <vector>

#include "Platform/Messages/WindowApi.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Ui/FileDialog.h"
#include "Platform/Ui/Form.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Ui/UiApplication.h"
#include "Platform/Win32/ShellApi.h"
#include "QvtCoreDLL/ImageBuilder/ImageBuilderSave.h"
#include "QvtCoreDLL/ImageBuilder/ImageListUpdate.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/Settings/UserOptions.h"
#include "QvtCoreDLL/SharedBlock/QvtWindowMessages.h"
#include "QvtCoreDLL/Ui/AboutForm.h"

namespace Qvt {
namespace {

// The busy text for drops; the folder and delete actions use kBusyText, and files picked in the
// dialog use none.
constexpr char kDropBusyText[] = "请稍候，程序正在进行数据处理......";
constexpr char kSupportPage[] = "https://brennix.example/support.php";
// Appended to the support page's query as prod=10000 by actSupport.
constexpr int kProductNumber = 10000;
constexpr char kSupportMailbox[] = "mailto:support@brennix.example";
// The files and folders added to images: their dialogs open where the last
// ones were picked.
const QString kSourceFolderKind = QStringLiteral("ImageBuilderSources");
// The size of the buffer RunWizard gives a wizard export for the made image's path.
constexpr uint32_t kWizardPathSize = 260;
// While a long operation runs, the application's events are handled this
// often.
constexpr qint64 kPumpMilliseconds = 40;

// Every tree item stores its DirInfoNode pointer in column 0 under UserRole; a null item gives
// null.
DirInfoNode* NodeOf(const QTreeWidgetItem* item)
{
    return item != nullptr ? static_cast<DirInfoNode*>(item->data(0, Qt::UserRole).value<void*>()) : nullptr;
}

// A non-error state shows nothing, so callers may pass any result.
void ShowError(const CErrorState& error)
{
    if (error.IsError())
        Core::QvtShowErrorBox(error.ErrorCode(), error.SystemError());
}

// Runs `work`, turning what it throws into an error pair: nothing may leave a
// Qt handler or cross into the library's busy dialog.
CErrorState Guarded(const std::function<void()>& work) noexcept
{
    try {
        work();
        return {};
    } catch (const CComboError& error) {
        return error.ErrorState();
    } catch (const std::bad_alloc&) {
        // Out of memory and anything unknown get their own codes, while a CComboError keeps the
        // pair it carries.
        return CErrorState(eQvtError_OutOfMemory);
    } catch (...) {
        return CErrorState(eQvtError_Unknown);
    }
}

// Disables every enabled action of a window for its life.
class CActionsDisabled {
public:
    // Only the actions enabled now are recorded, so actions that were already off stay off after
    // the destructor.
    explicit CActionsDisabled(QWidget& window)
    {
        for (QAction* action : window.findChildren<QAction*>()) {
            if (action->isEnabled()) {
                action->setEnabled(false);
                mDisabled.push_back(action);
            }
        }
    }
    ~CActionsDisabled()
    {
        // QPointer skips any action deleted in the meantime.
        for (const QPointer<QAction>& action : mDisabled) {
            if (action)
                action->setEnabled(true);
        }
    }
    CActionsDisabled(const CActionsDisabled&) = delete;
    CActionsDisabled& operator=(const CActionsDisabled&) = delete;

private:
    std::vector<QPointer<QAction>> mDisabled;
};

// The callback shape QvtRunWithBusyDialog expects: work is the std::function passed by RunBusy,
// and its guarded result is written into result and returned.
CErrorState* RunBusyWork(CErrorState* result, void* work, void*)
{
    *result = Guarded(*static_cast<const std::function<void()>*>(work));
    return result;
}

// The icon of the image: the builder tool's own, else the running program's.
QIcon ImageIcon()
{
    QFileIconProvider provider;
    // The tool is looked for beside the program; when it is absent, the icon comes from the
    // program file itself.
    const QFileInfo tool(QCoreApplication::applicationDirPath() + QStringLiteral("/QvtImageBuilder"));
    return provider.icon(tool.exists() ? tool : QFileInfo(QCoreApplication::applicationFilePath()));
}

// Caption edits of the tree and the list. The typed text is handed to the
// window once the editor has closed, and only the window changes the
// caption: a refused name never shows, and the message box that refuses it
// does not open while the view is still committing.
class CCaptionDelegate final : public QStyledItemDelegate {
public:
    using Handler = std::function<void(const QPersistentModelIndex& index, const QString& text)>;

    CCaptionDelegate(QObject* window, Handler handler) : QStyledItemDelegate(window), mHandler(std::move(handler)) {}

    // Nothing is written to the model. The text and a persistent index are queued to the window,
    // and the index is checked again on arrival because rows may have gone in between.
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override
    {
        const auto* edit = qobject_cast<QLineEdit*>(editor);
        if (edit == nullptr)
            return;
        QMetaObject::invokeMethod(
            parent(),
            [handler = mHandler, at = QPersistentModelIndex(index), text = edit->text()] {
                if (at.isValid())
                    handler(at, text);
            },
            Qt::QueuedConnection);
    }

private:
    Handler mHandler;
};

// The tree and the list stop drawing while a long operation changes them.
class CFrozenViews {
public:
    CFrozenViews(QWidget* tree, QWidget* list) : mTree(tree), mList(list)
    {
        mTree->setUpdatesEnabled(false);
        mList->setUpdatesEnabled(false);
    }
    ~CFrozenViews()
    {
        mTree->setUpdatesEnabled(true);
        mList->setUpdatesEnabled(true);
    }
    CFrozenViews(const CFrozenViews&) = delete;
    CFrozenViews& operator=(const CFrozenViews&) = delete;

private:
    QWidget* mTree;
    QWidget* mList;
};

} // namespace

// Maps each wizard to its export; a value outside the three gives InvalidArgument.
CErrorState TfrmFileDeviceImageMain::RunWizardExport(EWizard wizard, char* pathBuffer, uint32_t bufferSize)
{
    switch (wizard) {
    case EWizard::MemoryDisk:
        return Core::QvtRunNewMemDiskWizard(pathBuffer, bufferSize);
    case EWizard::FileDisk:
        // The file disk and CD wizards' extra arguments are passed as null or zero.
        return Core::QvtRunNewFileDiskWizard(pathBuffer, bufferSize, nullptr);
    case EWizard::CdFromDisc:
        return Core::QvtRunNewCdromImageWizard(pathBuffer, bufferSize, 0, nullptr);
    }
    return CErrorState(eQvtError_InvalidArgument);
}

// mRunWizard decides how RunWizard starts a wizard. The registered message id is later passed to
// AddImageToImageDatabase.
TfrmFileDeviceImageMain::TfrmFileDeviceImageMain(bool addToImageDatabase, CDynHalvornHelper* pkiHelper,
                                                 WizardRunner runWizard)
    : mFileList(new CFileListModel(mShell, this)),
      mModel(*this),
      mCurrentTreeNode(&mModel.Root()),
      mAddToImageDatabase(addToImageDatabase),
      mPkiHelper(pkiHelper),
      mRunWizard(std::move(runWizard)),
      mQvtRegisterWindowMessage(Win32::RegisterWindowMessageA(kQvtRegisteredMessageName))
{
    // Without the caller's word the user's option decides; a value that is
    // not a number counts as yes, no options at all as no.
    if (!mAddToImageDatabase) {
        uint32_t value = 0;
        switch (ReadOptionDword("TrueIfAddAllImageToImgDB", value)) {
        case EOptionRead::Read:
            mAddToImageDatabase = value != 0;
            break;
        case EOptionRead::NoValue:
            mAddToImageDatabase = true;
            break;
        case EOptionRead::NoKey:
            break;
        }
    }
    setObjectName(QStringLiteral("frmFileDeviceImageMain"));
    setWindowTitle(QStringLiteral("压制光盘镜像"));
    setFont(Ui::FormFont());
    resize(760, 520);
    // The actions come first because the menus, toolbar and client area all refer to them;
    // FormCreate runs last and builds the first tree into the finished views.
    CreateActions();
    CreateMenus();
    CreateToolBar();
    CreateClientArea();
    CreateStatusBar();
    FormCreate();
}

TfrmFileDeviceImageMain::~TfrmFileDeviceImageMain()
{
    // The views let go of the entries before the tree is freed.
    mFileList->ShowRows({});
    // Blocked so that clearing does not send currentItemChanged into ShowFolder during
    // destruction.
    const QSignalBlocker blocker(tvImageDirTree);
    tvImageDirTree->clear();
}

// ---- Construction ----------------------------------------------------------

void TfrmFileDeviceImageMain::CreateActions()
{
    using Handler = void (TfrmFileDeviceImageMain::*)();
    // Each action is parented to the window and added to it, so its shortcut works anywhere in the
    // window; its category is kept as a property.
    const auto make = [this](const char* name, const char* caption, const char* category,
                             const QKeySequence& shortcut, std::function<void()> run) {
        auto* action = new QAction(QString::fromUtf8(caption), this);
        action->setObjectName(QLatin1String(name));
        action->setProperty("category", QString::fromUtf8(category));
        action->setShortcut(shortcut);
        connect(action, &QAction::triggered, this, [run = std::move(run)] { run(); });
        addAction(action);
        return action;
    };
    // Wraps a member function into a callable that runs it on this window.
    const auto handler = [this](Handler method) { return [this, method] { (this->*method)(); }; };
    const QStyle* look = style();

    const char* files = "文件管理类";
    actNewMemDiskImage = make("actNewMemDiskImage", "硬盘(内存)镜像(&M)...", files, {},
                              [this] { RunWizard(EWizard::MemoryDisk); });
    actNewFileDiskImage = make("actNewFileDiskImage", "硬盘镜像(&F)...", files, {}, [this] { RunWizard(EWizard::FileDisk); });
    actNewCdromImage = make("actNewCdromImage", "光盘镜像(&C)...", files, {}, [this] { RunWizard(EWizard::CdFromDisc); });
    actNewCdromImageFromFile = make("actNewCdromImageFromFile", "光盘(文件)镜像(&F)...", files, {},
                                    handler(&TfrmFileDeviceImageMain::actNewCdromImageFromFileExecute));
    actSaveImage = make("actSaveImage", "压制(&M)...", files, QKeySequence(Qt::CTRL | Qt::Key_S),
                        handler(&TfrmFileDeviceImageMain::actSaveImageExecute));
    actSaveImage->setStatusTip(QStringLiteral("压制镜像文件向导，可以设置加密，压缩参数"));
    actSaveImage->setToolTip(actSaveImage->statusTip());
    actWindowsClose = make("actWindowsClose", "退出(&X)", "Windows", {}, [this] { close(); });

    const char* folders = "文件夹类";
    actRenameImageName = make("actRenameImageName", "修改镜像名(&I)", folders, QKeySequence(Qt::CTRL | Qt::Key_F2),
                              handler(&TfrmFileDeviceImageMain::actRenameImageNameExecute));
    actRenameDir = make("actRenameDir", "修改文件夹名(&N)", folders, QKeySequence(Qt::CTRL | Qt::Key_F2),
                        handler(&TfrmFileDeviceImageMain::actRenameDirExecute));
    // Ctrl+F2 renames the image, the first action of the list that has the
    // key, as in the class library's action lists; the menus show the key
    // on both.
    actRenameDir->setShortcutContext(Qt::WidgetShortcut);
    actDeleteSelectedDirs = make("actDeleteSelectedDirs", "删除文件夹(&D)", folders,
                                 QKeySequence(Qt::CTRL | Qt::Key_Delete),
                                 handler(&TfrmFileDeviceImageMain::actDeleteSelectedDirsExecute));

    const char* entries = "文件类";
    actUpperLevelDir = make("actUpperLevelDir", "上一层目录(&U)", entries, {},
                            handler(&TfrmFileDeviceImageMain::actUpperLevelDirExecute));
    actAddFile = make("actAddFile", "添加文件(&F)...", entries, QKeySequence(Qt::Key_Insert),
                      handler(&TfrmFileDeviceImageMain::actAddFileExecute));
    actAddFilePath = make("actAddFilePath", "添加文件夹(&D)...", entries, QKeySequence(Qt::SHIFT | Qt::Key_Insert),
                          handler(&TfrmFileDeviceImageMain::actAddFilePathExecute));
    actCreateFilePath = make("actCreateFilePath", "创建文件夹(&C)", entries, QKeySequence(Qt::CTRL | Qt::Key_Insert),
                             handler(&TfrmFileDeviceImageMain::actCreateFilePathExecute));
    actDeleteSelectedFiles = make("actDeleteSelectedFiles", "从列表删除(&D)", entries, {},
                                  handler(&TfrmFileDeviceImageMain::actDeleteSelectedFilesExecute));
    actRenameFile = make("actRenameFile", "修改文件名(&N)", entries, QKeySequence(Qt::Key_F2),
                         handler(&TfrmFileDeviceImageMain::actRenameFileExecute));
    // These start disabled: the root is shown first and nothing is selected. ShowFolder and
    // UpdateFileActions turn them on.
    for (QAction* off : {actRenameDir, actDeleteSelectedDirs, actUpperLevelDir, actDeleteSelectedFiles, actRenameFile})
        off->setEnabled(false);

    const char* arrange = "排列方式类";
    mViewStyles = new QActionGroup(this);
    // The actions share one group, so only one view style is checked at a time; each one sets the
    // list's style directly.
    const auto viewStyle = [&](const char* name, const char* caption, TFileListView::EViewStyle style) {
        QAction* action = make(name, caption, arrange, {}, [this, style] { lvFileNameList->SetViewStyle(style); });
        action->setCheckable(true);
        mViewStyles->addAction(action);
        return action;
    };
    actListViewIcon = viewStyle("actListViewIcon", "图标(&I)", TFileListView::EViewStyle::Icon);
    actListViewSmallIcon = viewStyle("actListViewSmallIcon", "小图标(&N)", TFileListView::EViewStyle::SmallIcon);
    actListViewList = viewStyle("actListViewList", "列表(&L)", TFileListView::EViewStyle::List);
    actListViewReport = viewStyle("actListViewReport", "详细信息(&D)", TFileListView::EViewStyle::Report);
    actListViewReport->setChecked(true);

    const char* help = "帮助类";
    actHelpIndex = make("actHelpIndex", "帮助索引(&I)", help, {}, [] { Core::QvtShowHelpIndex(nullptr, nullptr); });
    actHelpContent = make("actHelpContent", "帮助内容(&H)", help, QKeySequence(Qt::Key_F1),
                          [] { Core::QvtShowHelpContents(nullptr); });
    actCompanyHomepage = make("actCompanyHomepage", "网站主页(&C)", help, {}, [this] { OpenLink(kMakerWebAddress); });
    // Builds the support address with the product number as its query; snprintf truncates it to
    // 512 bytes.
    actSupport = make("actSupport", "技术支持(&S)", help, {}, [this] {
        char address[512];
        std::snprintf(address, sizeof address, "%s?prod=%d", kSupportPage, kProductNumber);
        OpenLink(address);
    });
    // Goes to the same place as the homepage action.
    actContact = make("actContact", "联系我们(&L)", help, {}, [this] { actCompanyHomepage->trigger(); });
    actEMail = make("actEMail", "我有问题要问(E-Mail)", help, {}, [this] { OpenLink(kSupportMailbox); });
    actAbout = make("actAbout", "关于(&A)...", help, {}, [] { Core::QvtShowAbout(); });

    // Standard style icons; actions not listed here have none.
    const std::pair<QAction*, QStyle::StandardPixmap> icons[] = {
        {actNewCdromImageFromFile, QStyle::SP_FileIcon},
        {actSaveImage, QStyle::SP_DriveCDIcon},
        {actListViewIcon, QStyle::SP_FileDialogContentsView},
        {actListViewSmallIcon, QStyle::SP_FileDialogInfoView},
        {actListViewList, QStyle::SP_FileDialogListView},
        {actListViewReport, QStyle::SP_FileDialogDetailedView},
        {actAddFile, QStyle::SP_DialogOpenButton},
        {actAddFilePath, QStyle::SP_DirOpenIcon},
        {actCreateFilePath, QStyle::SP_FileDialogNewFolder},
        {actDeleteSelectedFiles, QStyle::SP_TrashIcon},
        {actUpperLevelDir, QStyle::SP_FileDialogToParent},
    };
    for (const auto& [action, pixmap] : icons)
        action->setIcon(look->standardIcon(pixmap));
}

void TfrmFileDeviceImageMain::CreateMenus()
{
    // Fills a menu in order; null stands for a separator.
    const auto fill = [](QMenu* menu, const char* name, std::initializer_list<QAction*> actions) {
        menu->setObjectName(QLatin1String(name));
        for (QAction* action : actions) {
            if (action != nullptr)
                menu->addAction(action);
            else
                menu->addSeparator();
        }
    };
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("teTeMenuBar"));

    QMenu* file = bar->addMenu(QStringLiteral("文件(&F)"));
    QMenu* create = file->addMenu(QStringLiteral("新建(&N)"));
    // The Ctrl+N shortcut sits on the submenu's own action.
    create->menuAction()->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    fill(create, "mnuNew", {actNewMemDiskImage, actNewFileDiskImage, actNewCdromImageFromFile, actNewCdromImage});
    fill(file, "mnuFile", {actSaveImage, nullptr, actWindowsClose});
    fill(bar->addMenu(QStringLiteral("编辑(&E)")), "mnuEdit",
         {actRenameImageName, nullptr, actAddFile, actAddFilePath, nullptr, actCreateFilePath, nullptr, actRenameFile,
          actDeleteSelectedFiles});
    fill(bar->addMenu(QStringLiteral("帮助(&H)")), "mnuHelp",
         {actHelpIndex, actHelpContent, nullptr, actCompanyHomepage, actSupport, actContact, actEMail, nullptr,
          actAbout});

    // The list's onPopup opens this menu; teDirPopupMenu serves the tree's context menu.
    teFilePopupMenu = new QMenu(this);
    fill(teFilePopupMenu->addMenu(QStringLiteral("查看(&V)")), "mnuView",
         {actListViewIcon, actListViewSmallIcon, actListViewList, actListViewReport});
    fill(teFilePopupMenu, "teFilePopupMenu",
         {nullptr, actAddFile, actAddFilePath, nullptr, actCreateFilePath, nullptr, actRenameFile,
          actDeleteSelectedFiles});

    teDirPopupMenu = new QMenu(this);
    fill(teDirPopupMenu, "teDirPopupMenu", {actRenameImageName, nullptr, actRenameDir, actDeleteSelectedDirs});
}

void TfrmFileDeviceImageMain::CreateToolBar()
{
    QToolBar* bar = addToolBar(QStringLiteral("工具栏"));
    bar->setObjectName(QStringLiteral("teToolBar"));
    bar->setMovable(false);
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    bar->addActions({actNewCdromImageFromFile, actSaveImage});
    bar->addSeparator();
    bar->addActions(mViewStyles->actions());
    bar->addSeparator();
    bar->addActions({actAddFile, actAddFilePath, actCreateFilePath, actDeleteSelectedFiles, actUpperLevelDir});
}

void TfrmFileDeviceImageMain::CreateClientArea()
{
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setObjectName(QStringLiteral("splClient"));
    split->setChildrenCollapsible(false);

    tvImageDirTree = new QTreeWidget(split);
    tvImageDirTree->setObjectName(QStringLiteral("tvImageDirTree"));
    tvImageDirTree->setHeaderHidden(true);
    tvImageDirTree->setColumnCount(1);
    // With no edit triggers, only the rename actions start an edit, through editItem.
    tvImageDirTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvImageDirTree->setContextMenuPolicy(Qt::CustomContextMenu);
    // The handler finds the item again through mTreeItems, so an edit of a folder that was removed
    // in the meantime is dropped.
    tvImageDirTree->setItemDelegate(
        new CCaptionDelegate(this, [this](const QPersistentModelIndex& at, const QString& text) {
            DirInfoNode* node = static_cast<DirInfoNode*>(at.data(Qt::UserRole).value<void*>());
            if (QTreeWidgetItem* item = mTreeItems.value(node))
                tvImageDirTreeEdited(item, text);
        }));
    connect(tvImageDirTree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current) { tvImageDirTreeChange(current); });
    // A right click makes the item current first, so the popup's actions work on that folder.
    connect(tvImageDirTree, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QTreeWidgetItem* item = tvImageDirTree->itemAt(at);
        if (item == nullptr)
            return;
        tvImageDirTree->setCurrentItem(item);
        teDirPopupMenu->popup(tvImageDirTree->viewport()->mapToGlobal(at));
    });

    lvFileNameList = new TFileListView(*mFileList, split);
    lvFileNameList->SetItemDelegates([this] {
        // Each delegate maps the row back to its entry; an edit whose row has no entry is dropped.
        return new CCaptionDelegate(this, [this](const QPersistentModelIndex& at, const QString& text) {
            if (FileInfoNode* entry = mFileList->Entry(at.row()))
                lvFileNameListEdited(*entry, text);
        });
    });
    lvFileNameList->onDrop = [this](const QStringList& paths) {
        // Added once the drop is over: its source is not kept waiting by the
        // busy dialog and the questions.
        QMetaObject::invokeMethod(
            this, [this, paths] { AddPathsToCurrentFolder(paths, kDropBusyText); }, Qt::QueuedConnection);
    };
    lvFileNameList->onDeleteKey = [this] { actDeleteSelectedFiles->trigger(); };
    // Opening a folder entry shows that folder; opening a file does nothing.
    lvFileNameList->onOpen = [this](FileInfoNode& entry) {
        if (entry.isDir)
            ShowFolder(*entry.dirNode);
    };
    lvFileNameList->onPopup = [this](const QPoint& at) { teFilePopupMenu->popup(at); };
    connect(lvFileNameList->Selection(), &QItemSelectionModel::selectionChanged, this,
            [this] { lvFileNameListSelectItem(); });

    split->addWidget(tvImageDirTree);
    split->addWidget(lvFileNameList);
    // The list takes the extra width when the window grows.
    split->setStretchFactor(1, 1);
    split->setSizes({200, 560});
    setCentralWidget(split);
}

void TfrmFileDeviceImageMain::CreateStatusBar()
{
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("sbStatusBar"));
    // Panel 0 stretches; panels 1 to 3 are fixed permanent widgets 100 pixels wide. StatusChanged
    // fills all four in order.
    for (int i = 0; i < 4; ++i) {
        mPanels[i] = new QLabel(bar);
        mPanels[i]->setObjectName(QStringLiteral("sbStatusBarPanel%1").arg(i));
        if (i == 0) {
            bar->addWidget(mPanels[i], 1);
        } else {
            mPanels[i]->setFixedWidth(100);
            bar->addPermanentWidget(mPanels[i]);
        }
    }
}

void TfrmFileDeviceImageMain::FormCreate()
{
    // StartNewTree uses windowIcon for the root item, so the icon is set first.
    setWindowIcon(ImageIcon());
    StartNewTree();
}

// ---- The tree ----------------------------------------------------------------

void TfrmFileDeviceImageMain::StartNewTree()
{
    // The list lets go of the old entries before the model replaces the tree.
    mFileList->ShowRows({});
    {
        const QSignalBlocker blocker(tvImageDirTree);
        tvImageDirTree->clear();
    }
    // Cleared before NewTree so that no entry maps a node that is about to be freed.
    mTreeItems.clear();
    mModel.NewTree();
    auto* root = new QTreeWidgetItem(tvImageDirTree, {QString::fromStdString(mModel.RootName())});
    root->setIcon(0, windowIcon());
    // The root is editable because its caption is the image name, which actRenameImageName edits.
    root->setFlags(root->flags() | Qt::ItemIsEditable);
    root->setData(0, Qt::UserRole, QVariant::fromValue<void*>(&mModel.Root()));
    mTreeItems.insert(&mModel.Root(), root);
    ShowFolder(mModel.Root());
    StatusChanged();
}

void TfrmFileDeviceImageMain::ShowFolder(DirInfoNode& folder)
{
    // Signals are blocked so that setting the current item does not come back in through
    // tvImageDirTreeChange.
    mCurrentTreeNode = &folder;
    QTreeWidgetItem* item = mTreeItems.value(&folder);
    {
        const QSignalBlocker blocker(tvImageDirTree);
        tvImageDirTree->setCurrentItem(item);
    }
    // Only the root has no parent; going up, renaming a folder and deleting a folder stay off
    // while it is shown.
    const bool belowRoot = folder.parent != nullptr;
    actUpperLevelDir->setEnabled(belowRoot);
    actRenameDir->setEnabled(belowRoot);
    actDeleteSelectedDirs->setEnabled(belowRoot);
    item->setExpanded(true);
    if (QTreeWidgetItem* parent = item->parent())
        parent->setExpanded(true);
    mFileList->ShowRows(ImageBuilderTreeModel::ListOrder(folder));
    // The new rows replace the list, so the file actions are recomputed from its selection.
    UpdateFileActions();
}

void TfrmFileDeviceImageMain::tvImageDirTreeChange(QTreeWidgetItem* item)
{
    if (DirInfoNode* node = NodeOf(item))
        ShowFolder(*node);
}

void TfrmFileDeviceImageMain::tvImageDirTreeEdited(QTreeWidgetItem* item, const QString& text)
{
    // The delegate's handler always finds the item through mTreeItems, so the node is present
    // here.
    DirInfoNode& folder = *NodeOf(item);
    // The model decides. A refused name leaves the caption unchanged; on success the folder's own
    // entry in its parent's list is refreshed too.
    if (!mModel.RenameFolder(folder, text.toStdString()))
        return;
    item->setText(0, text);
    if (folder.self != nullptr)
        mFileList->Refresh(folder.self);
}

void TfrmFileDeviceImageMain::lvFileNameListEdited(FileInfoNode& entry, const QString& text)
{
    if (!mModel.RenameEntry(*mCurrentTreeNode, entry, text.toStdString()))
        return;
    mFileList->Refresh(&entry);
    // A renamed folder entry also renames its tree item, so both views show the same name.
    if (entry.isDir)
        mTreeItems.value(entry.dirNode.get())->setText(0, text);
}

void TfrmFileDeviceImageMain::lvFileNameListSelectItem()
{
    UpdateFileActions();
    // The model hears the new selection after the actions are updated.
    const std::vector<FileInfoNode*> selected = lvFileNameList->SelectedEntries();
    mModel.SelectionChanged({selected.data(), selected.size()});
}

void TfrmFileDeviceImageMain::UpdateFileActions()
{
    const bool any = lvFileNameList->Selection()->hasSelection();
    actDeleteSelectedFiles->setEnabled(any);
    actRenameFile->setEnabled(any);
}

// ---- What the model asks -----------------------------------------------------

int TfrmFileDeviceImageMain::Ask(const SBuilderMessage& message)
{
    return Ui::MessageBox(this, message.text, message.caption, message.flags);
}

void TfrmFileDeviceImageMain::StatusChanged()
{
    const std::array<std::string, 4> panels = mModel.StatusPanels();
    for (size_t i = 0; i < panels.size(); ++i)
        mPanels[i]->setText(QString::fromStdString(panels[i]));
}

void TfrmFileDeviceImageMain::FolderAdded(DirInfoNode& folder)
{
    // The parent must already have an item in mTreeItems. The new item is editable and carries its
    // node, like the root.
    auto* item =
        new QTreeWidgetItem(mTreeItems.value(folder.parent), {QString::fromStdString(folder.self->currentFileName)});
    item->setIcon(0, mShell.FolderIcon());
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    item->setData(0, Qt::UserRole, QVariant::fromValue<void*>(&folder));
    mTreeItems.insert(&folder, item);
}

void TfrmFileDeviceImageMain::FolderRemoving(DirInfoNode& folder)
{
    // The folder and every item below it leave the map before the delete, because deleting the
    // item also deletes its children.
    QTreeWidgetItem* item = mTreeItems.take(&folder);
    std::vector<QTreeWidgetItem*> below{item};
    while (!below.empty()) {
        QTreeWidgetItem* next = below.back();
        below.pop_back();
        for (int i = 0; i < next->childCount(); ++i) {
            mTreeItems.remove(NodeOf(next->child(i)));
            below.push_back(next->child(i));
        }
    }
    // Blocked so that the change of current item caused by the deletion does not reach ShowFolder.
    const QSignalBlocker blocker(tvImageDirTree);
    delete item;
}

void TfrmFileDeviceImageMain::Pump()
{
    // Handles events at most every 40 ms. The first call after RunBusy, or after an add without
    // busy text, waits a full interval because mSincePump was started there.
    if (mSincePump.isValid() && mSincePump.elapsed() < kPumpMilliseconds)
        return;
    Ui::ProcessMessages();
    mSincePump.start();
}

// ---- Adding and deleting -------------------------------------------------------

void TfrmFileDeviceImageMain::RunBusy(const char* text, const std::function<void()>& work)
{
    // Both views stay frozen for the whole busy run.
    const CFrozenViews frozen(tvImageDirTree, lvFileNameList);
    mSincePump.start();
    // The const_cast only fits the callback's void* parameter; RunBusyWork reads the function as
    // const.
    ShowError(Core::QvtRunWithBusyDialog(text, &RunBusyWork, const_cast<std::function<void()>*>(&work), nullptr));
}

void TfrmFileDeviceImageMain::AddPathsToCurrentFolder(const QStringList& paths, const char* busyText)
{
    std::vector<std::string> hostPaths;
    hostPaths.reserve(static_cast<size_t>(paths.size()));
    for (const QString& path : paths)
        hostPaths.push_back(QFile::encodeName(path).toStdString());
    DirInfoNode& folder = *mCurrentTreeNode;
    const auto add = [&] { mModel.AddPaths(folder, hostPaths); };
    // A null busy text runs the add in place, still frozen and guarded; files picked in the dialog
    // take this path.
    if (busyText != nullptr) {
        RunBusy(busyText, add);
    } else {
        const CFrozenViews frozen(tvImageDirTree, lvFileNameList);
        mSincePump.start();
        ShowError(Guarded(add));
    }
    // Shows the folder captured before the add, which refreshes its rows.
    ShowFolder(folder);
}

void TfrmFileDeviceImageMain::actAddFileExecute()
{
    Ui::TOpenDialog dialog(this, "odAddFiles");
    dialog.SetFilter(QStringLiteral("所有文件(*.*)|*.*"));
    dialog.SetOptions(Ui::ofAllowMultiSelect | Ui::ofFileMustExist | Ui::ofEnableSizing);
    dialog.SetFolderKind(kSourceFolderKind);
    if (dialog.Execute())
        AddPathsToCurrentFolder(dialog.Files(), nullptr);
}

void TfrmFileDeviceImageMain::actAddFilePathExecute()
{
    const QString folder = Ui::SelectDirectory(this, QStringLiteral("浏览文件夹"), kSourceFolderKind);
    if (!folder.isEmpty())
        AddPathsToCurrentFolder({folder}, kBusyText);
}

void TfrmFileDeviceImageMain::actCreateFilePathExecute()
{
    FileInfoNode* created = nullptr;
    const CErrorState error = Guarded([&] { created = &mModel.CreateFolder(*mCurrentTreeNode); });
    if (error.IsError()) {
        ShowError(error);
        return;
    }
    ShowFolder(*mCurrentTreeNode);
    // Editing of the new folder's caption starts at once.
    lvFileNameList->EditRow(mFileList->Row(created));
}

void TfrmFileDeviceImageMain::actDeleteSelectedFilesExecute()
{
    // A delete request during an edit is ignored and left to the editor.
    if (lvFileNameList->IsEditing())
        return;
    std::vector<FileInfoNode*> doomed = lvFileNameList->SelectedEntries();
    if (doomed.empty())
        return;
    std::reverse(doomed.begin(), doomed.end()); // from the last item to the first
    DirInfoNode& folder = *mCurrentTreeNode;
    // The list is emptied before the model frees entries, so no row points at a freed one;
    // ShowFolder refills it.
    mFileList->ShowRows({});
    RunBusy(kBusyText, [&] { mModel.DeleteEntries(folder, {doomed.data(), doomed.size()}); });
    ShowFolder(folder);
}

void TfrmFileDeviceImageMain::actDeleteSelectedDirsExecute()
{
    DirInfoNode& doomed = *mCurrentTreeNode;
    if (doomed.parent == nullptr)
        return;
    // Saved before the deletion frees doomed.
    DirInfoNode* parent = doomed.parent;
    mFileList->ShowRows({});
    RunBusy(kBusyText, [&] { mModel.DeleteFolder(doomed); });
    ShowFolder(*parent);
}

// ---- The other actions -----------------------------------------------------------

void TfrmFileDeviceImageMain::actNewCdromImageFromFileExecute()
{
    // ApplyDiscardRule may press the image through the save action first; a true answer starts a
    // new tree.
    if (mModel.ApplyDiscardRule([this] { actSaveImageExecute(); }))
        StartNewTree();
}

void TfrmFileDeviceImageMain::actSaveImageExecute()
{
    // The busy dialog and the wizard handle the application's events: no
    // action may reach the build while it runs.
    CUtf8Text controlFileName;
    CErrorState error;
    {
        const CActionsDisabled disabled(*this);
        error = PressImage(mModel, mPkiHelper, controlFileName);
    }
    if (error.IsError())
        return;
    // Only a successful press marks the tree unmodified and offers the image to the database.
    mModel.SetModified(false);
    ImageMade(controlFileName);
}

void TfrmFileDeviceImageMain::actRenameImageNameExecute()
{
    // Renaming the image edits the root item, so the root is shown first.
    ShowFolder(mModel.Root());
    QTreeWidgetItem* root = mTreeItems.value(&mModel.Root());
    tvImageDirTree->scrollToItem(root);
    tvImageDirTree->setFocus(Qt::OtherFocusReason);
    tvImageDirTree->editItem(root);
}

void TfrmFileDeviceImageMain::actRenameDirExecute()
{
    if (mCurrentTreeNode->parent == nullptr)
        return;
    tvImageDirTree->setFocus(Qt::OtherFocusReason);
    tvImageDirTree->editItem(mTreeItems.value(mCurrentTreeNode));
}

void TfrmFileDeviceImageMain::actUpperLevelDirExecute()
{
    if (mCurrentTreeNode->parent != nullptr)
        ShowFolder(*mCurrentTreeNode->parent);
}

void TfrmFileDeviceImageMain::actRenameFileExecute()
{
    if (FileInfoNode* entry = lvFileNameList->FocusedEntry())
        lvFileNameList->EditRow(mFileList->Row(entry));
}

void TfrmFileDeviceImageMain::RunWizard(EWizard wizard)
{
    char path[kWizardPathSize] = {};
    const CErrorState error = mRunWizard(wizard, path, sizeof path);
    if (error.IsError()) {
        ShowError(error);
        return;
    }
    // Forces a terminator in case the export filled the buffer without one.
    path[sizeof path - 1] = '\0';
    // The wizard exports hand their path back as stored text; the window
    // and the image database keep UTF-8. A path without a UTF-8 form
    // cannot come from a wizard and is left out quietly, as the database
    // would refuse it.
    CUtf8Text made;
    if (Text::ToUtf8(CCp936Text(path), made).IsntError())
        ImageMade(made);
}

void TfrmFileDeviceImageMain::ImageMade(const CUtf8Text& controlFileName)
{
    if (mAddToImageDatabase)
        AddImageToImageDatabase(controlFileName, mQvtRegisterWindowMessage);
}

void TfrmFileDeviceImageMain::OpenLink(const char* address)
{
    // Opens the address with the shell's default handler, parented to the desktop window.
    Win32::ShellExecuteA(Win32::GetDesktopWindow(), "open", address, nullptr, nullptr, Win32::SW_SHOWNORMAL);
}

// ---- Closing -----------------------------------------------------------------------

void TfrmFileDeviceImageMain::closeEvent(QCloseEvent* event)
{
    // The window closes only when the discard rule allows it; the rule may save first.
    if (mModel.ApplyDiscardRule([this] { actSaveImageExecute(); }))
        event->accept();
    else
        event->ignore();
}

void TfrmFileDeviceImageMain::hideEvent(QHideEvent* event)
{
    QMainWindow::hideEvent(event);
    // The mHidden callback runs, when one is set, only once the window is really hidden.
    if (isHidden() && mHidden)
        mHidden();
}

} // namespace Qvt
