/*
 * Builds the new-data-file dialog and connects it to NewFilePartParamsModel. A QFileSystemModel
 * that lists only folders feeds a one-column tree. Each change of the tree's current folder asks
 * the model whether the folder is usable; the answer enables New folder and OK and resets the size
 * box's maximum and value. SetFolder selects a folder, and while the folders above it are still
 * being read, FolderLoaded keeps it centred; mLoadedFolders records each folder whose entries have
 * arrived. New folder waits for its parent to be read before it makes a sub-folder, and OK checks
 * the folder again before the dialog may close.
 */
#include "QvtCoreDLL/Wizard/Pages/NewFilePartParamsForm.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QTreeView>

#include <algorithm>

namespace Qvt {
namespace {

// How long a new folder waits for the tree to read its parent.
constexpr int kFolderReadMs = 3000;

// Gives the button an object name and a fixed place; the dialog's layout is absolute within its
// kWidth by kHeight form.
QPushButton* NewDialogButton(QWidget* parent, const char* name, const QString& text, const QRect& where)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(where);
    return button;
}

} // namespace

TfrmNewFilePartParams::TfrmNewFilePartParams(QWidget* owner, const SWizardServices& services)
    : Ui::TForm(owner, "frmNewFilePartParams", kWidth, kHeight), mModel(services.systemInfo, services.messageBoxes)
{
    setWindowTitle(QStringLiteral("分配镜像数据空间"));
    SetBorderIcons(true);

    // The machine's folders from "/" down; a new folder's name is edited in
    // place, nothing else is.
    mFolders = new QFileSystemModel(this);
    mFolders->setFilter(QDir::Dirs | QDir::NoDotAndDotDot);
    // Writable so that mkdir in btnNewDirectoryClick can create folders through the model; the
    // tree has no edit triggers, so only btnNewDirectoryClick's explicit edit call renames
    // anything.
    mFolders->setReadOnly(false);
    mFolders->setRootPath(QStringLiteral("/"));
    // directoryLoaded names a folder once its entries have been read; FolderLoaded records it and,
    // during a reveal, re-centres the selection.
    QObject::connect(mFolders, &QFileSystemModel::directoryLoaded, this,
                     [this](const QString& folder) { FolderLoaded(folder); });
    shlShellTree = new QTreeView(this);
    shlShellTree->setObjectName(QStringLiteral("shlShellTree"));
    shlShellTree->setGeometry(8, 8, 270, 286);
    shlShellTree->setModel(mFolders);
    // Only the name column stays visible; the model's size, type and date columns are hidden.
    for (int column = 1; column < mFolders->columnCount(); ++column)
        shlShellTree->hideColumn(column);
    shlShellTree->header()->hide();
    shlShellTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    shlShellTree->setSelectionMode(QAbstractItemView::SingleSelection);
    // Tracks currentChanged rather than clicks, so keyboard moves and SetFolder's setCurrentIndex
    // also refresh the size box and the buttons.
    QObject::connect(shlShellTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
                     [this] { shlShellTreeChange(); });

    auto* allocate = new QLabel(QStringLiteral("分配"), this);
    allocate->setGeometry(8, 305, 28, 18);
    sedtAllocateSizeMB = new QSpinBox(this);
    sedtAllocateSizeMB->setObjectName(QStringLiteral("sedtAllocateSizeMB"));
    sedtAllocateSizeMB->setGeometry(40, 302, 96, 22);
    sedtAllocateSizeMB->setRange(NewFilePartParamsModel::kMinAllocateSizeMB,
                                 NewFilePartParamsModel::kMaxAllocateSizeMB);
    sedtAllocateSizeMB->setValue(NewFilePartParamsModel::kInitialAllocateSizeMB);
    auto* unit = new QLabel(QStringLiteral("MB"), this);
    unit->setGeometry(142, 305, 24, 18);
    btnNewDirectory = NewDialogButton(this, "btnNewDirectory", QStringLiteral("新建目录(&N)"), QRect(178, 301, 100, 25));
    // Stays off until a usable folder is current; shlShellTreeChange turns this button and OK on.
    btnNewDirectory->setEnabled(false);
    QObject::connect(btnNewDirectory, &QPushButton::clicked, this, [this] { btnNewDirectoryClick(); });

    btnOK = NewDialogButton(this, "btnOK", QStringLiteral("确定(&K)"), QRect(118, 340, 76, 25));
    btnOK->setEnabled(false);
    // btnOKClick can set the result back to mrNone, which keeps the dialog open.
    SetButtonResult(btnOK, Ui::mrOk);
    SetDefaultButton(btnOK);
    QObject::connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    btnCancel = NewDialogButton(this, "btnCancel", QStringLiteral("取消(&C)"), QRect(202, 340, 76, 25));
    SetButtonResult(btnCancel, Ui::mrCancel);
    SetCancelButton(btnCancel);
}

// QFile::encodeName turns the model's path into the local 8-bit file-name encoding; with no
// current index the result is empty, which FolderChanged treats as unusable.
std::string TfrmNewFilePartParams::GetFolder() const
{
    const QModelIndex current = shlShellTree->currentIndex();
    return current.isValid() ? QFile::encodeName(mFolders->filePath(current)).toStdString() : std::string();
}

void TfrmNewFilePartParams::SetFolder(const std::string& folder)
{
    // Trailing slashes are stripped, but a lone "/" is kept: "/srv/data//" becomes "/srv/data". A
    // path the model cannot resolve leaves the selection as it was.
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const QModelIndex index = mFolders->index(QFile::decodeName(QByteArray::fromStdString(path)));
    if (!index.isValid())
        return;
    shlShellTree->setCurrentIndex(index);
    shlShellTree->scrollTo(index, QAbstractItemView::PositionAtCenter);
    // The reveal runs only while some folder above the new selection is still unread.
    mRevealing = !FoldersAboveLoaded();
}

void TfrmNewFilePartParams::showEvent(QShowEvent* event)
{
    Ui::TForm::showEvent(event);
    // Centres the selection again now that the tree is shown at its real size.
    shlShellTree->scrollTo(shlShellTree->currentIndex(), QAbstractItemView::PositionAtCenter);
}

void TfrmNewFilePartParams::FolderLoaded(const QString& folder)
{
    mLoadedFolders.insert(folder);
    if (!mRevealing)
        return;
    // The tree reads folders on a thread of its own: rows arrive above the
    // selection and move it after SetFolder scrolled to it, until every
    // folder on its way was read.
    const QModelIndex current = shlShellTree->currentIndex();
    const QString path = mFolders->filePath(current);
    // Only loading "/" or a folder above the selection can shift rows before it. With "/srv/a/b"
    // selected, loading "/srv" re-centres the view and loading "/tmp" does not. "/" is tested on
    // its own because "//" prefixes no path.
    if (folder == QStringLiteral("/") || path.startsWith(folder + QLatin1Char('/')))
        shlShellTree->scrollTo(current, QAbstractItemView::PositionAtCenter);
    // The reveal ends once every folder above is loaded, so later loads from the user expanding
    // folders do not pull the view back.
    mRevealing = !FoldersAboveLoaded();
}

bool TfrmNewFilePartParams::FoldersAboveLoaded() const
{
    // Walks from the selection's parent up to the invalid root index; with nothing selected the
    // walk starts invalid and the result is true.
    for (QModelIndex above = shlShellTree->currentIndex().parent(); above.isValid(); above = above.parent()) {
        if (mLoadedFolders.count(mFolders->filePath(above)) == 0)
            return false;
    }
    return true;
}

uint32_t TfrmNewFilePartParams::GetAllocateSizeMB() const
{
    // The spin box's minimum is 1, so the value is never negative.
    return static_cast<uint32_t>(sedtAllocateSizeMB->value());
}

void TfrmNewFilePartParams::SetAllocateSizeLimit(uint32_t sizeMB)
{
    mModel.SetAllocateSizeLimit(sizeMB);
    // Clipping to kMaxAllocateSizeMB keeps the int cast in range; the spin box clips further to
    // its current maximum.
    sedtAllocateSizeMB->setValue(static_cast<int>(std::min(sizeMB, NewFilePartParamsModel::kMaxAllocateSizeMB)));
}

void TfrmNewFilePartParams::shlShellTreeChange()
{
    const NewFilePartParamsModel::SFolderState state = mModel.FolderChanged(GetFolder());
    // With 500 MB free and a page limit of 2000, the maximum becomes 500 and the value 500. An
    // unusable folder keeps the box's last range and value.
    if (state.usable) {
        sedtAllocateSizeMB->setMaximum(static_cast<int>(state.maximum));
        sedtAllocateSizeMB->setValue(static_cast<int>(state.value));
    }
    btnNewDirectory->setEnabled(state.usable);
    btnOK->setEnabled(state.usable);
}

void TfrmNewFilePartParams::btnNewDirectoryClick()
{
    const std::string parent = GetFolder();
    if (!mModel.ConfirmFolder(parent))
        return;
    // The tree reads a folder's entries on a thread of its own; a reading
    // that began before the new folder was made would take it away again.
    const QModelIndex parentIndex = shlShellTree->currentIndex();
    const QString parentPath = mFolders->filePath(parentIndex);
    // Expanding starts the read of the parent's entries. The loop then handles events, waiting at
    // most 50 ms each time, until directoryLoaded has named the parent or kFolderReadMs has
    // passed.
    shlShellTree->expand(parentIndex);
    QDeadlineTimer deadline(kFolderReadMs);
    while (mLoadedFolders.count(parentPath) == 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // When "新建文件夹" already exists under the parent, the name becomes "新建文件夹 (2)".
    const QString name = QString::fromStdString(mModel.MakeNewFolderName(parent));
    const QModelIndex created = mFolders->mkdir(parentIndex, name);
    // When mkdir fails, no folder is made and the selection stays where it was.
    if (!created.isValid())
        return;
    shlShellTree->setCurrentIndex(created);
    shlShellTree->scrollTo(created);
    // Starts in-place renaming; NoEditTriggers only blocks editing that the user starts, not this
    // call.
    shlShellTree->edit(created);
}

void TfrmNewFilePartParams::btnOKClick()
{
    // Another program may have removed the folder since it was selected.
    if (!mModel.ConfirmFolder(GetFolder()))
        SetModalResult(Ui::mrNone);
}

} // namespace Qvt
