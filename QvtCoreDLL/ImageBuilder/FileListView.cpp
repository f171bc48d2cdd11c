/*
 * Supplies the image builder window's file list. CShellFileInfo gives each entry a type name from
 * the MIME database and an icon, keeping one icon per MIME type. CFileListModel shows a flat
 * vector of entry pointers as four columns and fetches the type and icon only when a cell first
 * asks for them. TFileListView stacks a list view and a tree view over that model with one shared
 * selection model, so a change of style keeps the selection. An event filter on both views and
 * their viewports accepts drops of local files and the plain Delete key, and passes drops, Delete,
 * double-clicks and popup requests to the callbacks the window sets.
 */
#include "QvtCoreDLL/ImageBuilder/FileListView.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QListView>
#include <QMimeData>
#include <QStyle>
#include <QTreeView>
#include <QUrl>

#include <algorithm>

namespace Qvt {

namespace {

// The local files a drag carries; empty when it carries none.
QStringList LocalFiles(const QMimeData* data)
{
    QStringList paths;
    // Null data or data without URLs gives an empty list, and URLs that are not local files are
    // skipped. A drag of web links alone therefore counts as empty and is refused.
    if (data == nullptr || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile())
            paths.push_back(url.toLocalFile());
    }
    return paths;
}

} // namespace

// ---- Type names and icons --------------------------------------------------

void CShellFileInfo::Fetch(FileInfoNode& entry)
{
    // A negative imageIndex marks an entry that has not been fetched. Once the index is set, later
    // calls return at once, so typeName is also filled only once per entry.
    if (entry.imageIndex >= 0)
        return;
    const QString path = QFile::decodeName(entry.filePath.c_str());
    // The name decides a file's type, as the shell's file information did;
    // nothing is read from the file.
    const QMimeType type = entry.isDir ? mTypes.mimeTypeForName(QStringLiteral("inode/directory"))
                                       : mTypes.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    entry.typeName = type.comment().toStdString();
    // Icons are cached by MIME type name. The first ".txt" entry adds its icon at index
    // mIcons.size(), for example 0, and every later ".txt" entry reuses index 0.
    const auto known = mIndexOfType.constFind(type.name());
    if (known != mIndexOfType.constEnd()) {
        entry.imageIndex = *known;
        return;
    }
    QIcon icon = entry.isDir ? FolderIcon() : QIcon::fromTheme(type.iconName());
    // The theme has no icon for this type, so the file icon provider's icon for the path is used
    // instead.
    if (icon.isNull())
        icon = mProvider.icon(QFileInfo(path));
    // The index is taken before push_back, so it equals the icon's position in mIcons.
    entry.imageIndex = static_cast<int>(mIcons.size());
    mIcons.push_back(icon);
    mIndexOfType.insert(type.name(), entry.imageIndex);
}

QIcon CShellFileInfo::FolderIcon() const
{
    const QStyle* style = QApplication::style();
    QIcon icon = style->standardIcon(QStyle::SP_DirClosedIcon);
    // The open-folder pixmap is added in Selected mode at each size of the closed icon, so a
    // selected folder shows open. If the closed icon lists no sizes, no selected pixmaps are
    // added.
    for (const QSize& size : icon.availableSizes())
        icon.addPixmap(style->standardIcon(QStyle::SP_DirOpenIcon).pixmap(size), QIcon::Selected);
    return icon;
}

// ---- The rows --------------------------------------------------------------

CFileListModel::CFileListModel(CShellFileInfo& shell, QObject* parent) : QAbstractTableModel(parent), mShell(shell) {}

void CFileListModel::ShowRows(std::vector<FileInfoNode*> rows)
{
    // A reset replaces every row at once. The views drop their old indexes, and the shared
    // selection is cleared along with them.
    beginResetModel();
    mRows = std::move(rows);
    endResetModel();
}

FileInfoNode* CFileListModel::Entry(int row) const
{
    // Rows out of range, including the -1 of an invalid index, give null, and data() and the view
    // callbacks check for that null.
    return row >= 0 && static_cast<size_t>(row) < mRows.size() ? mRows[static_cast<size_t>(row)] : nullptr;
}

int CFileListModel::Row(const FileInfoNode* entry) const
{
    // Linear search through the shown rows; an entry that is not shown gives -1.
    const auto found = std::find(mRows.begin(), mRows.end(), entry);
    return found != mRows.end() ? static_cast<int>(found - mRows.begin()) : -1;
}

void CFileListModel::Refresh(const FileInfoNode* entry)
{
    const int row = Row(entry);
    // Every column of the row is signalled, so name, type, size and time all repaint. Entries that
    // are not shown are ignored.
    if (row >= 0)
        emit dataChanged(index(row, 0), index(row, colCount - 1));
}

int CFileListModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: a valid parent has no children, which stops the tree view from nesting
    // rows.
    return parent.isValid() ? 0 : static_cast<int>(mRows.size());
}

int CFileListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : colCount;
}

QVariant CFileListModel::data(const QModelIndex& index, int role) const
{
    FileInfoNode* entry = Entry(index.row());
    if (entry == nullptr)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        switch (index.column()) {
        case colName:
            return QString::fromStdString(entry->currentFileName);
        case colType:
            // The type name is fetched here on first display rather than when the rows are set.
            mShell.Fetch(*entry);
            return QString::fromStdString(entry->typeName);
        case colSize:
            // Folders show an empty size cell.
            return entry->isDir ? QString() : QString::number(entry->fileSize);
        case colTime:
            return QString::fromStdString(entry->fileTime);
        default:
            return {};
        }
    case Qt::DecorationRole:
        // Only the name column carries an icon.
        if (index.column() != colName)
            return {};
        mShell.Fetch(*entry);
        return mShell.Icon(entry->imageIndex);
    case Qt::TextAlignmentRole:
        // Sizes are right-aligned, matching the size header below.
        if (index.column() == colSize)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    default:
        return {};
    }
}

QVariant CFileListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::TextAlignmentRole && section == colSize)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    switch (section) {
    case colName:
        return QStringLiteral("文件名");
    case colType:
        return QStringLiteral("文件类型");
    case colSize:
        return QStringLiteral("文件大小");
    case colTime:
        return QStringLiteral("创建时间");
    default:
        return {};
    }
}

Qt::ItemFlags CFileListModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    // Only the name cell is editable. The views have no edit triggers, so editing starts only
    // through EditRow.
    if (index.isValid() && index.column() == colName)
        flags |= Qt::ItemIsEditable;
    return flags;
}

// ---- The views -------------------------------------------------------------

TFileListView::TFileListView(CFileListModel& model, QWidget* parent)
    : QStackedWidget(parent), mModel(model), mIconView(new CView<QListView>(this)), mReportView(new CView<QTreeView>(this))
{
    setObjectName(QStringLiteral("lvFileNameList"));
    mIconView->setModel(&mModel);
    mReportView->setModel(&mModel);
    // One selection model, owned by this widget, serves both views, so the selected rows survive a
    // change of view style.
    mSelection = new QItemSelectionModel(&mModel, this);
    mIconView->setSelectionModel(mSelection);
    mReportView->setSelectionModel(mSelection);

    // These settings make the tree view behave as a flat report with no expand markers.
    mReportView->setRootIsDecorated(false);
    mReportView->setItemsExpandable(false);
    mReportView->setUniformRowHeights(true);
    mReportView->setAllColumnsShowFocus(true);
    QHeaderView* header = mReportView->header();
    header->setStretchLastSection(false);
    header->setSectionsMovable(false);
    // Pixel widths for the name, type, size and time columns, in column order.
    const int widths[CFileListModel::colCount] = {160, 120, 80, 100};
    for (int column = 0; column < CFileListModel::colCount; ++column)
        header->resizeSection(column, widths[column]);

    mIconView->setResizeMode(QListView::Adjust);
    mIconView->setWrapping(true);
    mIconView->setUniformItemSizes(true);
    mIconView->setMovement(QListView::Static);

    addWidget(mReportView);
    addWidget(mIconView);
    Attach(mReportView);
    Attach(mIconView);
    SetViewStyle(EViewStyle::Report);
}

void TFileListView::Attach(QAbstractItemView* view)
{
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    // Drops land on the viewport, which is filtered together with the view itself. Drag events
    // arrive through the viewport and key releases through the view.
    view->viewport()->setAcceptDrops(true);
    view->setDragDropMode(QAbstractItemView::DropOnly);
    view->viewport()->installEventFilter(this);
    view->installEventFilter(this);
    connect(view, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        // A double-click on empty space gives row -1, so no entry is found and nothing is opened.
        if (FileInfoNode* entry = mModel.Entry(index.row()); entry != nullptr && onOpen)
            onOpen(*entry);
    });
    connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& at) {
        if (onPopup)
            onPopup(view->viewport()->mapToGlobal(at));
    });
}

void TFileListView::SetViewStyle(EViewStyle style)
{
    mStyle = style;
    if (style == EViewStyle::Report) {
        setCurrentWidget(mReportView);
        return;
    }
    // Icon uses 32-pixel icons in icon mode on a 96×64 grid. SmallIcon uses 16-pixel icons in list
    // mode, flowing left to right in wrapped rows. List uses 16-pixel icons flowing top to bottom,
    // so it fills columns.
    const int side = style == EViewStyle::Icon ? 32 : 16;
    mIconView->setIconSize(QSize(side, side));
    mIconView->setViewMode(style == EViewStyle::Icon ? QListView::IconMode : QListView::ListMode);
    mIconView->setFlow(style == EViewStyle::List ? QListView::TopToBottom : QListView::LeftToRight);
    // setViewMode resets wrapping and movement, so both are set again after it.
    mIconView->setWrapping(true);
    mIconView->setGridSize(style == EViewStyle::Icon ? QSize(96, 64) : QSize());
    mIconView->setMovement(QListView::Static);
    setCurrentWidget(mIconView);
}

QAbstractItemView* TFileListView::CurrentView() const
{
    return mStyle == EViewStyle::Report ? static_cast<QAbstractItemView*>(mReportView) : mIconView;
}

std::vector<FileInfoNode*> TFileListView::SelectedEntries() const
{
    // A row counts once, however many of its cells the view selected.
    std::vector<int> rows;
    // selectedIndexes gives every selected cell, so the report yields four cells for each selected
    // row.
    for (const QModelIndex& cell : mSelection->selectedIndexes())
        rows.push_back(cell.row());
    std::sort(rows.begin(), rows.end());
    // Sorting and then removing duplicates leaves each row once, in row order.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::vector<FileInfoNode*> entries;
    entries.reserve(rows.size());
    for (int row : rows) {
        if (FileInfoNode* entry = mModel.Entry(row))
            entries.push_back(entry);
    }
    return entries;
}

FileInfoNode* TFileListView::FocusedEntry() const
{
    const QModelIndex current = mSelection->currentIndex();
    return current.isValid() ? mModel.Entry(current.row()) : nullptr;
}

bool TFileListView::IsEditing() const
{
    return mReportView->IsEditing() || mIconView->IsEditing();
}

void TFileListView::EditRow(int row)
{
    // index() is invalid for a row out of range, so such a call does nothing.
    const QModelIndex index = mModel.index(row, CFileListModel::colName);
    if (!index.isValid())
        return;
    QAbstractItemView* view = CurrentView();
    mSelection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view->scrollTo(index);
    view->setFocus(Qt::OtherFocusReason);
    // An explicit edit() call opens the editor even though the views have no edit triggers.
    view->edit(index);
}

void TFileListView::SetItemDelegates(const std::function<QAbstractItemDelegate*()>& make)
{
    mIconView->setItemDelegate(make());
    mReportView->setItemDelegate(make());
}

bool TFileListView::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDropEvent*>(event);
        // A drag without local files returns false so the view handles it. DragMove must also be
        // accepted, or the drop is refused.
        if (LocalFiles(drag->mimeData()).isEmpty())
            return false;
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QStringList paths = LocalFiles(drop->mimeData());
        if (paths.isEmpty())
            return false;
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        // The drop is accepted even when no onDrop handler is set.
        if (onDrop)
            onDrop(paths);
        return true;
    }
    case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        // Only Shift, Ctrl and Alt are masked, so Delete on the keypad, which carries the keypad
        // modifier, still counts as plain Delete.
        const Qt::KeyboardModifiers held = key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
        if (key->key() == Qt::Key_Delete && held == Qt::NoModifier && !key->isAutoRepeat() && onDeleteKey &&
            (watched == mReportView || watched == mIconView)) {
            onDeleteKey();
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

} // namespace Qvt
