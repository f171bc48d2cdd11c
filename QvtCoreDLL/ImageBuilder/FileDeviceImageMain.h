// The image builder window, "压制光盘镜像": the user composes the folder
// tree of a new CD image from files and folders on disk and then presses it
// into a CD image; the window also starts the other image wizards and adds
// every image it makes to the image database. The tree and every decision
// about it belong to ImageBuilderTreeModel; the window shows the tree (the
// folders in tvImageDirTree, the shown folder's entries in lvFileNameList),
// asks the user and runs the actions of its menus, tool bar and popups.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QMainWindow>

#include <functional>
#include <string>

#include "Base/EncodedText.h"
#include "Base/ErrorState.h"
#include "Base/Win32Types.h"
#include "QvtCoreDLL/ImageBuilder/FileListView.h"
#include "QvtCoreDLL/ImageBuilder/ImageBuilderTreeModel.h"

class CDynHalvornHelper;
class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;

namespace Qvt {

class TfrmFileDeviceImageMain final : public QMainWindow, private IImageBuilderSink {
public:
    // The three new-image actions run a wizard through a runner, which
    // leaves the new control file's stored path in the buffer.
    enum class EWizard { MemoryDisk, FileDisk, CdFromDisc };
    using WizardRunner = std::function<CErrorState(EWizard wizard, char* pathBuffer, uint32_t bufferSize)>;
    // The core's wizard exports.
    static CErrorState RunWizardExport(EWizard wizard, char* pathBuffer, uint32_t bufferSize);

    // `addToImageDatabase` set adds every image the window makes to the
    // image database; clear, the user's option "TrueIfAddAllImageToImgDB"
    // decides (no options at all: nothing is added). `pkiHelper` (may be
    // null) goes to the pressing of images.
    TfrmFileDeviceImageMain(bool addToImageDatabase, CDynHalvornHelper* pkiHelper,
                            WizardRunner runWizard = &RunWizardExport);
    ~TfrmFileDeviceImageMain() override;

    ImageBuilderTreeModel& Model() { return mModel; }
    CDynHalvornHelper* PkiHelper() const { return mPkiHelper; }
    bool AddsToImageDatabase() const { return mAddToImageDatabase; }
    // The folder the file list shows.
    DirInfoNode& CurrentFolder() const { return *mCurrentTreeNode; }

    // An image was made from the window: it joins the image database when
    // the window adds images, and every program hears of it.
    void ImageMade(const CUtf8Text& controlFileName);

    // Runs once the window is no longer visible (closed or hidden).
    void SetHiddenHandler(std::function<void()> handler) { mHidden = std::move(handler); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // What the model asks of the window.
    int Ask(const SBuilderMessage& message) override;
    void StatusChanged() override;
    void FolderAdded(DirInfoNode& folder) override;
    void FolderRemoving(DirInfoNode& folder) override;
    void Pump() override;

    void CreateActions();
    void CreateMenus();
    void CreateToolBar();
    void CreateClientArea();
    void CreateStatusBar();
    void FormCreate();

    void StartNewTree();
    void ShowFolder(DirInfoNode& folder);
    void tvImageDirTreeChange(QTreeWidgetItem* item);
    void tvImageDirTreeEdited(QTreeWidgetItem* item, const QString& text);
    void lvFileNameListEdited(FileInfoNode& entry, const QString& text);
    void lvFileNameListSelectItem();
    void UpdateFileActions();
    void AddPathsToCurrentFolder(const QStringList& paths, const char* busyText);
    void RunWizard(EWizard wizard);
    void OpenLink(const char* address);

    void actNewCdromImageFromFileExecute();
    void actSaveImageExecute();
    void actRenameImageNameExecute();
    void actRenameDirExecute();
    void actDeleteSelectedDirsExecute();
    void actUpperLevelDirExecute();
    void actAddFileExecute();
    void actAddFilePathExecute();
    void actCreateFilePathExecute();
    void actDeleteSelectedFilesExecute();
    void actRenameFileExecute();

    // Runs `work` under the busy dialog with the tree and the list frozen;
    // a failure shows the error box.
    void RunBusy(const char* text, const std::function<void()>& work);

    QAction* actNewMemDiskImage;
    QAction* actNewFileDiskImage;
    QAction* actNewCdromImage;
    QAction* actNewCdromImageFromFile;
    QAction* actSaveImage;
    QAction* actWindowsClose;
    QAction* actRenameImageName;
    QAction* actRenameDir;
    QAction* actDeleteSelectedDirs;
    QAction* actUpperLevelDir;
    QAction* actAddFile;
    QAction* actAddFilePath;
    QAction* actCreateFilePath;
    QAction* actDeleteSelectedFiles;
    QAction* actRenameFile;
    QAction* actListViewIcon;
    QAction* actListViewSmallIcon;
    QAction* actListViewList;
    QAction* actListViewReport;
    QActionGroup* mViewStyles;
    QAction* actHelpIndex;
    QAction* actHelpContent;
    QAction* actCompanyHomepage;
    QAction* actSupport;
    QAction* actContact;
    QAction* actEMail;
    QAction* actAbout;

    QMenu* teFilePopupMenu;
    QMenu* teDirPopupMenu;
    QTreeWidget* tvImageDirTree;
    TFileListView* lvFileNameList;
    QLabel* mPanels[4];

    CShellFileInfo mShell;
    CFileListModel* mFileList;
    ImageBuilderTreeModel mModel;
    QHash<const DirInfoNode*, QTreeWidgetItem*> mTreeItems;
    DirInfoNode* mCurrentTreeNode;
    bool mAddToImageDatabase;
    CDynHalvornHelper* mPkiHelper;
    WizardRunner mRunWizard;
    Win32::UINT mQvtRegisterWindowMessage;
    QElapsedTimer mSincePump;
    std::function<void()> mHidden;
};

} // namespace Qvt
