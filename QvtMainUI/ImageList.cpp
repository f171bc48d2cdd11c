/*
 * A CImageRowModel holds one row per image path read from the core's image database. A report tree
 * view and an icon list view both show the model and share a single selection model. Each change
 * to the database (add, remove, import, wipe) takes the database mutex, reloads the database,
 * changes it, saves it, and then updates the model. RefreshRange fills each row's mount info, kind
 * and mount state from the core and from the device tree's own units, which it reaches through the
 * frame. A change of selection updates the command states and the detail panel, and
 * ConnectCommands wires the frame's actions to the handlers.
 */
#include "QvtMainUI/ImageList.h"

#include <QAction>
#include <QCheckBox>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTreeView>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "Base/LastError.h"
#include "Base/QvtAssert.h"
#include "Base/Win32Error.h"
#include "Platform/Posix/Files.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Text/WindowsPath.h"
#include "Platform/Ui/ExceptionBox.h"
#include "Platform/Ui/FileDialog.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Ui/UpdateLock.h"
#include "Platform/Win32/IniDocument.h"
#include "Platform/Win32/ShellApi.h"
#include "QvtCoreDLL/SharedBlock/QvtSyncHelpers.h"
#include "QvtMainUI/ConsoleCore.h"
#include "QvtMainUI/ConsoleFrame.h"
#include "QvtMainUI/DeviceNodeInfo.h"
#include "QvtMainUI/DeviceTreeRules.h"
#include "QvtMainUI/ImageListFile.h"
#include "QvtMainUI/MainFormFrame.h"
#include "QvtMainUI/Utf8Text.h"
#include "Shared/Image/QvtDeviceMountInfo.h"
#include "Shared/Image/QvtFileCdromMountInfo.h"

namespace Qvt {
namespace {

// The report view's starting width for each of its four columns, in column order.
constexpr int kImageColumnWidths[CImageRowModel::kColumnCount] = {150, 80, 80, 200};
// A database entry is read into a buffer of the system's path size, grown
// for a longer one up to this.
constexpr uint32_t kPathBufferSize = 260;
constexpr uint32_t kLongestEntry = 64 * 1024;
constexpr int kFormattedSizeBuffer = 40;
constexpr char kListExtension[] = "QVL";

// The code page 936 form the core's image calls take; none for a path
// without one.
std::optional<std::string> Stored(std::string_view path)
{
    std::string bytes;
    // A UTF-8 path with no code page 936 form gives no value. Callers treat that as a missing file
    // or skip the path.
    if (Text::Cp936FromUtf8(path, bytes).IsError())
        return std::nullopt;
    return bytes;
}

enum class EFileKind { Missing, Regular, Other };

// What the image path names on this machine (links followed). Only a
// regular file is opened: a FIFO or a device would block the console.
EFileKind FileKindOf(std::string_view path)
{
    const std::optional<std::string> stored = Stored(path);
    std::string host;
    Posix::SFileStatus status;
    // A failure at any step (the encoding, the conversion to a host path, or the status call)
    // counts as Missing.
    if (!stored || Text::HostPathFromWindows(*stored, host).IsError() || !Posix::FileStatusOf(host, status))
        return EFileKind::Missing;
    // Directories, FIFOs and devices all count as Other.
    return status.kind == Posix::EFileKind::Regular ? EFileKind::Regular : EFileKind::Other;
}

// The host path of a list file chosen or named in Windows form.
std::optional<std::string> HostOf(std::string_view path)
{
    const std::optional<std::string> stored = Stored(path);
    std::string host;
    if (!stored || Text::HostPathFromWindows(*stored, host).IsError())
        return std::nullopt;
    return host;
}

// The detail lines' tab stops: every half inch, as the rich edit had them,
// and past the widest "label: " so that each line's two tabs take its
// value to the same column whatever the font makes of the labels.
qreal DetailTabStop(const QWidget& detail, const QStringList& lines)
{
    const QFontMetricsF metrics(detail.font());
    qreal widest = 0;
    for (const QString& line : lines)
        widest = std::max(widest, metrics.horizontalAdvance(line.section(QLatin1Char('\t'), 0, 0)));
    // At 96 dpi the smallest stop is 48. If the widest label measures 61.3 px, the stop is
    // ceil(61.3) + 4 = 66.
    return std::max<qreal>(detail.logicalDpiX() / 2.0, std::ceil(widest) + 4);
}

// An own unit and the image it holds.
struct SUnitImage {
    std::string_view path;
    uint32_t address;
    char letter;
};

} // namespace

CImageListPane::CImageListPane(IConsoleFrame& frame, IConsoleCore& core, CQvtImageDatabase* database,
                               Win32::HANDLE databaseMutex)
    : QObject(nullptr),
      mFrame(frame),
      mCore(core),
      mControls(frame.Controls()),
      mImageDatabaseHandle(database),
      mImageDatabaseAccessMutex(databaseMutex),
      mModel(new CImageRowModel(core, frame.Controls().ilMainImageList, this))
{
    QTreeView* report = mControls.ilvImageListView;
    report->setModel(mModel);
    for (int column = 0; column < CImageRowModel::kColumnCount; ++column)
        report->header()->resizeSection(column, kImageColumnWidths[column]);
    mControls.ilvImageIconView->setModel(mModel);
    mControls.ilvImageIconView->setModelColumn(CImageRowModel::kNameColumn);
    QItemSelectionModel* oldSelection = mControls.ilvImageIconView->selectionModel();
    // The icon view is given the report view's selection model, so both views select the same row.
    // Its own model is deleted here because setSelectionModel does not delete the one it replaces.
    mControls.ilvImageIconView->setSelectionModel(report->selectionModel());
    delete oldSelection;
    // This must come after the selection model is shared, because selectionChanged is connected on
    // the report view's selection model.
    ConnectCommands();
}

CImageListPane::~CImageListPane()
{
    ClearImageList();
}

void CImageListPane::ConnectCommands()
{
    // Each handler runs inside Ui::Guarded, and the action's checked flag is ignored.
    const auto connect = [this](const char* action, void (CImageListPane::*handler)()) {
        QObject::connect(mFrame.Action(action), &QAction::triggered, this,
                         Ui::Guarded([this, handler](bool) { (this->*handler)(); }));
    };
    connect("actAddImage", &CImageListPane::actAddImageExecute);
    connect("actRemoveImage", &CImageListPane::actRemoveImageExecute);
    connect("actLocateImage", &CImageListPane::actLocateImageExecute);
    connect("actRepairImage", &CImageListPane::actRepairImageExecute);
    connect("actWipeImage", &CImageListPane::actWipeImageExecute);
    connect("actImportImageList", &CImageListPane::actImportImageListExecute);
    connect("actExportImageList", &CImageListPane::actExportImageListExecute);
    connect("actRefreshImage", &CImageListPane::actRefreshImageExecute);
    const std::pair<const char*, EImageViewStyle> styles[] = {{"actListViewIcon", EImageViewStyle::Icon},
                                                              {"actListViewSmallIcon", EImageViewStyle::SmallIcon},
                                                              {"actListViewList", EImageViewStyle::List},
                                                              {"actListViewReport", EImageViewStyle::Report}};
    for (const auto& [action, style] : styles) {
        // The style is copied into a plain local so the lambda can capture it by value.
        const EImageViewStyle chosen = style;
        QObject::connect(mFrame.Action(action), &QAction::triggered, this,
                         Ui::Guarded([this, chosen](bool) { SetViewStyle(chosen); }));
    }
    QObject::connect(mControls.ilvImageListView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                     Ui::Guarded([this](const QItemSelection&, const QItemSelection&) { ilvImageListViewChange(); }));
    // A reloaded list has no row selected, yet Qt's selection drops the old
    // rows without telling: the commands on the selected image would stay
    // enabled.
    QObject::connect(mModel, &QAbstractItemModel::modelReset, this,
                     [this] { Ui::RunGuarded([this] { ilvImageListViewChange(); }); });
}

void CImageListPane::LoadImageList()
{
    // The database and its mutex must be set and the model must be empty. Loading twice without
    // ClearImageList fails this assertion.
    QVT_ASSERT(mImageDatabaseHandle != nullptr && mImageDatabaseAccessMutex != nullptr && mModel->Count() == 0);
    CUpdateLockHelper lock(mControls.ilvImageListView);
    CSyncMutexHelper hold(mCore, mImageDatabaseAccessMutex);
    uint32_t count = 0;
    // If the mutex cannot be taken, or the database cannot load or count its entries, the list
    // stays empty and no refresh runs.
    if (hold.IsError() || mCore.QvtLoadImageDatabase(mImageDatabaseHandle).IsError() ||
        mCore.QvtGetImageDatabaseCount(mImageDatabaseHandle, &count).IsError())
        return;
    // An entry that cannot be read is passed over: it hides none after it.
    // One the list holds already (a hand-edited registry can hold an image
    // twice) gets no second row.
    std::vector<char> buffer(kPathBufferSize);
    for (uint32_t index = 0; index < count; ++index) {
        CErrorState error;
        // The buffer doubles while the core reports it too small: 260, 520, and so on up to 66560,
        // the first size not below 64 KiB. After that the error is kept and the entry is skipped.
        while ((error = mCore.QvtGetImageDatabaseItem(mImageDatabaseHandle, index, buffer.data(),
                                                      static_cast<uint32_t>(buffer.size())))
                       .ErrorCode() == eQvtError_BufferTooSmall &&
               buffer.size() < kLongestEntry)
            buffer.resize(buffer.size() * 2);
        // A failed read, an empty entry, or a path already in the model (including one added
        // earlier in this same loop) adds no row.
        if (error.IsError() || buffer[0] == '\0' || mModel->Find(buffer.data()) >= 0)
            continue;
        mModel->Append(buffer.data());
    }
    // All rows are refreshed once at the end, after every row exists.
    RefreshImageNodes(kAllRows);
}

void CImageListPane::ReloadImageList()
{
    CUpdateLockHelper lock(mControls.ilvImageListView);
    // Clearing first keeps LoadImageList's empty-model precondition.
    ClearImageList();
    LoadImageList();
    mFrame.UpdateStatusBar();
}

void CImageListPane::ClearImageList()
{
    mModel->Clear();
}

int CImageListPane::AddImageNode(std::string path)
{
    return mModel->Append(std::move(path));
}

void CImageListPane::DeleteImageNode(int row)
{
    mModel->Remove(row);
}

int CImageListPane::FindImageNodeByImageName(std::string_view path) const
{
    return mModel->Find(path);
}

void CImageListPane::RefreshImageNodes(int row)
{
    // With an empty model, kAllRows passes (0, -1), so the row loop runs zero times, but the
    // detail panel is still cleared when nothing is selected.
    if (row == kAllRows)
        RefreshRange(0, mModel->Count() - 1);
    else
        RefreshRange(row, row);
}

void CImageListPane::RefreshRange(int first, int last)
{
    // The own units and their images, gathered once for all rows.
    std::vector<SUnitImage> units;
    // The device tree is walked through the frame. Each own unit that holds an image adds its
    // path, address and letter.
    for (QTreeWidgetItem* node = mFrame.FindNextDeviceNode(nullptr); node != nullptr;
         node = mFrame.FindNextDeviceNode(node)) {
        const DeviceNodeInfo& device = *DeviceNodeInfoOf(node);
        if (!device.isExternal && !device.imagePath.empty())
            units.push_back({device.imagePath, device.unitAddress, device.driveLetter});
    }

    for (int index = first; index <= last; ++index) {
        ImageNodeInfo& row = mModel->Row(index);
        // The old mount info is released first, so a row whose file has gone, or no longer loads,
        // ends up with none.
        row.mountInfo.reset();
        CQvtDeviceMountInfo* loaded = nullptr;
        const std::optional<std::string> stored = Stored(row.imageName);
        // Only a regular file is loaded. A missing, unconvertible or non-regular path leaves the
        // pointer null, and so does a failed load.
        if (stored && FileKindOf(row.imageName) == EFileKind::Regular &&
            mCore.QvtLoadImageMountInfo(stored->c_str(), &loaded).IsError())
            loaded = nullptr;
        // The core's raw pointer, null or not, passes through the model's TakeMountInfo into the
        // row's owning pointer.
        row.mountInfo = mModel->TakeMountInfo(loaded);

        // The units that hold the image, by exact path, in tree order.
        row.mountedDeviceList.clear();
        std::string letters;
        // Only a row with mount info gets units and letters. An image that failed to load lists no
        // units, even when a unit holds it.
        if (row.mountInfo) {
            for (const SUnitImage& unit : units) {
                // Paths must match byte for byte, so two spellings of the same file count as
                // different. If units E and G hold the row's path, the letters are "EG" and the
                // two addresses follow tree order.
                if (unit.path == row.imageName) {
                    row.mountedDeviceList.push_back(unit.address);
                    letters += unit.letter;
                }
            }
        }
        row.kind = ImageKindOf(row.mountInfo.get());
        row.mountState = MountStateText(letters);
    }
    {
        CUpdateLockHelper lock(mControls.ilvImageListView);
        mModel->RowsChanged(first, last);
    }

    // The detail panel is cleared when no row is selected, and redrawn only when the selected row
    // is in the refreshed range.
    const int selected = SelectedRow();
    if (selected < 0)
        ShowImageDetail(-1);
    else if (selected >= first && selected <= last)
        ShowImageDetail(selected);
}

int CImageListPane::SelectedRow() const
{
    const QModelIndexList rows = mControls.ilvImageListView->selectionModel()->selectedRows();
    // Only the first selected row counts; the result is -1 when none is selected.
    return rows.isEmpty() ? -1 : rows.first().row();
}

std::string CImageListPane::SelectedImagePath() const
{
    const int row = SelectedRow();
    return row >= 0 ? mModel->Row(row).imageName : std::string();
}

void CImageListPane::ShowImageDetail(int row)
{
    // A row out of range, or a row without mount info, leaves every caption and value disabled and
    // empty.
    const ImageNodeInfo* image = row >= 0 && row < mModel->Count() ? &mModel->Row(row) : nullptr;
    const CQvtDeviceMountInfo* mountInfo = image != nullptr ? image->mountInfo.get() : nullptr;
    const SImageDetailControls& detail = mControls.detail;
    QLabel* const values[] = {detail.lbImageNameValue, detail.lbImageTypeValue, detail.lbImageSizeValue,
                              detail.lbImagePathValue, detail.lbMountStateValue};
    for (QLabel* caption : detail.captions)
        caption->setEnabled(mountInfo != nullptr);
    for (QLabel* value : values) {
        value->setEnabled(mountInfo != nullptr);
        value->clear();
    }
    detail.ckbIsEncrypted->setChecked(false);
    detail.ckbIsCompressed->setChecked(false);
    mControls.redtImageDetail->clear();
    if (mountInfo == nullptr)
        return;

    char formatted[kFormattedSizeBuffer] = {};
    // The core formats the size into a 40-byte code page 936 buffer. If converting that to UTF-8
    // fails, the size label stays empty.
    mCore.QvtFormatByteSize(mountInfo->TotalOrigionDataSize(), formatted, sizeof formatted);
    std::string size;
    if (Text::Utf8FromCp936(formatted, size).IsError())
        size.clear();
    detail.lbImageNameValue->setText(Utf8(WindowsFileName(image->shownName)));
    detail.lbImageTypeValue->setText(Utf8(image->kind.text));
    detail.lbImageSizeValue->setText(Utf8(size));
    detail.lbImagePathValue->setText(Utf8(image->shownName));
    detail.lbMountStateValue->setText(Utf8(image->mountState));
    // Any image that is not a memory disk is read as a file device for the encryption flag. Only a
    // file CD-ROM image has a compression flag.
    if (!mountInfo->IsMemDiskImageType())
        detail.ckbIsEncrypted->setChecked(
            static_cast<const CQvtFileDeviceMountInfo*>(mountInfo)->CipherAlgorithm() != 0);
    if (mountInfo->IsFileCdromImageType())
        detail.ckbIsCompressed->setChecked(
            static_cast<const CQvtFileCdromMountInfo*>(mountInfo)->CompressAlgorithm() != 0);

    const std::vector<std::string> lines =
        FillImageDetailText({image->shownName, image->kind.text, size, image->mountState}, *mountInfo, mCore);
    QStringList text;
    for (const std::string& line : lines)
        text << Utf8(line);
    CUpdateLockHelper lock(mControls.redtImageDetail);
    // The tab stop is measured from the finished lines before the text is set.
    mControls.redtImageDetail->setTabStopDistance(DetailTabStop(*mControls.redtImageDetail, text));
    mControls.redtImageDetail->setPlainText(text.join(QLatin1Char('\n')));
}

CErrorState CImageListPane::AddImageToDatabase(const std::string& path, bool select)
{
    CSyncMutexHelper hold(mCore, mImageDatabaseAccessMutex);
    // The mutex helper converts to its error state. If the mutex cannot be taken, every step up to
    // the status bar update is skipped.
    CErrorState error = hold;
    if (error.IsntError())
        error = mCore.QvtLoadImageDatabase(mImageDatabaseHandle);
    // A file the core cannot read as an image is refused with its error.
    if (error.IsntError()) {
        const std::optional<std::string> stored = Stored(path);
        CQvtDeviceMountInfo* mountInfo = nullptr;
        // A path with no code page 936 form is refused as untranslatable, and a non-regular file
        // as access denied, neither being opened. A missing file goes to the core, and the core's
        // load reports the error.
        if (!stored)
            error = CErrorState(eQvtError_StringOperation, Win32::ERROR_NO_UNICODE_TRANSLATION);
        else if (FileKindOf(path) == EFileKind::Other)
            error = CErrorState(eQvtError_FileOpen, Win32::ERROR_ACCESS_DENIED);
        else
            error = mCore.QvtLoadImageMountInfo(stored->c_str(), &mountInfo);
        mModel->TakeMountInfo(mountInfo); // freed at once
    }
    // A path the database already holds is not added again. The database is still saved, and the
    // row is still made sure to exist.
    if (error.IsntError() && !mCore.QvtImageDatabaseContains(mImageDatabaseHandle, path.c_str()))
        error = mCore.QvtAddImageDatabaseItem(mImageDatabaseHandle, path.c_str());
    if (error.IsntError())
        error = mCore.QvtSaveImageDatabase(mImageDatabaseHandle);
    if (error.IsntError()) {
        int row = mModel->Find(path);
        // Only a newly added row is refreshed; an existing row keeps its state.
        if (row < 0) {
            row = AddImageNode(path);
            RefreshImageNodes(row);
        }
        if (select) {
            // The row gets the focus, not the selection.
            const QModelIndex index = mModel->index(row, 0);
            // NoUpdate moves the current index without selecting the row, so the detail panel and
            // the command states stay as they were.
            mControls.ilvImageListView->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
            mControls.ilvImageListView->scrollTo(index);
            mControls.ilvImageIconView->scrollTo(index);
        }
    }
    // The status bar is updated on success and on failure.
    mFrame.UpdateStatusBar();
    return error;
}

CErrorState CImageListPane::RemoveImageFromDatabase(const std::string& path)
{
    CSyncMutexHelper hold(mCore, mImageDatabaseAccessMutex);
    CErrorState error = hold;
    if (error.IsntError())
        error = mCore.QvtLoadImageDatabase(mImageDatabaseHandle);
    // A path the database does not hold is not an error: nothing is saved, and a row with that
    // path is still removed from the model.
    if (error.IsntError() && mCore.QvtImageDatabaseContains(mImageDatabaseHandle, path.c_str())) {
        error = mCore.QvtRemoveImageDatabaseItem(mImageDatabaseHandle, path.c_str());
        if (error.IsntError())
            error = mCore.QvtSaveImageDatabase(mImageDatabaseHandle);
    }
    if (error.IsntError()) {
        if (const int row = mModel->Find(path); row >= 0)
            DeleteImageNode(row);
    }
    mFrame.UpdateStatusBar();
    return error;
}

void CImageListPane::ImportImageList(const std::string& file)
{
    // The load opens no FIFO or device, and a missing file lists nothing.
    // A list is a few KiB: one beyond the bound is refused before it is
    // read, as no list any export wrote.
    constexpr uint64_t kMaximumListBytes = 16 << 20;
    const std::optional<std::string> host = HostOf(file);
    Win32::CIniDocument list;
    if (!host)
        return;
    // Only a file that is too large produces a message. Any other load failure, a missing file
    // included, returns silently.
    if (!list.Load(*host, kMaximumListBytes)) {
        if (Win32::GetLastError() == Win32::ERROR_FILE_TOO_LARGE)
            mFrame.ShowFailure(CErrorState(eQvtError_FileRead, Win32::ERROR_FILE_TOO_LARGE));
        return;
    }
    const std::vector<CUtf8Text> listed = ReadImageList(list);
    if (listed.empty())
        return;

    CSyncMutexHelper hold(mCore, mImageDatabaseAccessMutex);
    CErrorState error = hold;
    if (error.IsntError())
        error = mCore.QvtLoadImageDatabase(mImageDatabaseHandle);
    // Rows from this index onward are the ones this import adds, so only they are refreshed.
    const int firstNew = mModel->Count();
    {
        CUpdateLockHelper lock(mControls.ilvImageListView);
        for (const CUtf8Text& each : listed) {
            const std::string& path = each.Bytes(); // the list and the database keep UTF-8
            // The loop stops at the first database error. Rows added before it stay and are
            // refreshed, but the database is not saved.
            if (error.IsError())
                break;
            // Only existing regular files are imported; every other entry is skipped without a
            // message.
            if (FileKindOf(path) != EFileKind::Regular)
                continue;
            // The model and the database are checked separately, so a path found in only one of
            // them is added to the other.
            if (mModel->Find(path) < 0)
                AddImageNode(path);
            if (!mCore.QvtImageDatabaseContains(mImageDatabaseHandle, path.c_str()))
                error = mCore.QvtAddImageDatabaseItem(mImageDatabaseHandle, path.c_str());
        }
        if (firstNew < mModel->Count())
            RefreshRange(firstNew, mModel->Count() - 1);
    }
    if (error.IsntError())
        error = mCore.QvtSaveImageDatabase(mImageDatabaseHandle);
    mFrame.UpdateStatusBar();
    // The final state goes to ShowFailure whether or not it is an error.
    mFrame.ShowFailure(error);
}

void CImageListPane::ExportImageList(const std::string& file)
{
    const std::optional<std::string> host = HostOf(file);
    if (!host)
        return;
    Win32::CIniDocument list;
    // The list file is loaded before it is written. If the load fails, nothing is exported.
    if (!list.Load(*host))
        return;
    std::vector<CUtf8Text> paths;
    paths.reserve(static_cast<size_t>(mModel->Count()));
    for (int row = 0; row < mModel->Count(); ++row)
        paths.emplace_back(mModel->Row(row).imageName);
    // An image the list file cannot name is shown, and nothing is written.
    if (const CErrorState written = WriteImageList(list, paths); written.IsError()) {
        mFrame.ShowFailure(written);
        return;
    }
    list.Save(*host);
}

void CImageListPane::SetViewStyle(EImageViewStyle style)
{
    QListView* icons = mControls.ilvImageIconView;
    // Report switches to the tree view and leaves the icon view's settings as they were.
    if (style == EImageViewStyle::Report) {
        mControls.stkImageViews->setCurrentWidget(mControls.ilvImageListView);
        return;
    }
    const bool large = style == EImageViewStyle::Icon;
    icons->setViewMode(large ? QListView::IconMode : QListView::ListMode);
    icons->setMovement(QListView::Static);
    icons->setIconSize(large ? QSize(32, 32) : QSize(16, 16));
    // List flows top to bottom and wraps, which gives columns. Icon and SmallIcon flow left to
    // right and wrap, which gives rows.
    icons->setFlow(style == EImageViewStyle::List ? QListView::TopToBottom : QListView::LeftToRight);
    icons->setWrapping(true);
    // Only large icons use a fixed 112 × 72 grid. An empty QSize lets the view size each item
    // itself.
    icons->setGridSize(large ? QSize(112, 72) : QSize());
    icons->setWordWrap(large);
    mControls.stkImageViews->setCurrentWidget(icons);
}

std::optional<std::string> CImageListPane::ChosenPath(bool save, const char* filter)
{
    std::unique_ptr<Ui::TFileDialog> dialog;
    if (save) {
        dialog = std::make_unique<Ui::TSaveDialog>(mFrame.DialogParent(), "sdSaveDialog");
        dialog->SetDefaultExt(QString::fromLatin1(kListExtension));
        dialog->SetOptions(Ui::ofOverwritePrompt | Ui::ofHideReadOnly | Ui::ofEnableSizing);
    } else {
        dialog = std::make_unique<Ui::TOpenDialog>(mFrame.DialogParent(), "odOpenDialog");
        dialog->SetOptions(Ui::ofHideReadOnly | Ui::ofFileMustExist | Ui::ofEnableSizing);
    }
    dialog->SetFilter(QString::fromUtf8(filter));
    if (!dialog->Execute())
        return std::nullopt;
    std::string stored;
    std::string path;
    // The dialog's host path is turned into a Windows path in code page 936, then into UTF-8. A
    // failure at either step is shown and gives no path.
    CErrorState error = Text::WindowsPathFromHost(dialog->FileName().toStdString(), stored);
    if (error.IsntError())
        error = Text::Utf8FromCp936(stored, path);
    if (error.IsError()) {
        mFrame.ShowFailure(error);
        return std::nullopt;
    }
    return path;
}

void CImageListPane::actAddImageExecute()
{
    if (const std::optional<std::string> path = ChosenPath(false, kImageFileFilter))
        mFrame.ShowFailure(AddImageToDatabase(*path, true));
}

void CImageListPane::actRemoveImageExecute()
{
    if (const std::string path = SelectedImagePath(); !path.empty())
        mFrame.ShowFailure(RemoveImageFromDatabase(path));
}

void CImageListPane::actLocateImageExecute()
{
    // The folder opens in the desktop's file manager; the path goes whole,
    // as one argument, never through a shell.
    const std::string path = SelectedImagePath();
    // The folder is launched only when a path is selected and its folder has a code page 936 form.
    const std::optional<std::string> folder = Stored(WindowsFolder(path));
    if (!path.empty() && folder)
        Win32::ShellExecuteA(mFrame.Handle(), "open", folder->c_str(), nullptr, nullptr, Win32::SW_SHOWNORMAL);
}

void CImageListPane::actRepairImageExecute()
{
    const std::optional<std::string> stored = Stored(SelectedImagePath());
    if (!stored || stored->empty())
        return;
    // The doctor reports what it did itself.
    if (mCore.QvtRepairImage(stored->c_str()).ErrorCode() == eQvtError_NotImplemented)
        Ui::MessageBox(mFrame.DialogParent(), kNotImplementedText, kProductTitle, Ui::MB_OK | Ui::MB_ICONINFORMATION);
}

void CImageListPane::actWipeImageExecute()
{
    const std::string path = SelectedImagePath();
    const std::optional<std::string> stored = Stored(path);
    if (!stored || stored->empty())
        return;
    const CErrorState error = mCore.QvtWipeImage(stored->c_str());
    // A wiped image is also removed from the database and from the list. Errors other than
    // NotImplemented produce no message here.
    if (error.IsntError())
        mFrame.ShowFailure(RemoveImageFromDatabase(path));
    else if (error.ErrorCode() == eQvtError_NotImplemented)
        Ui::MessageBox(mFrame.DialogParent(), kNotImplementedText, kProductTitle, Ui::MB_OK | Ui::MB_ICONINFORMATION);
}

void CImageListPane::actImportImageListExecute()
{
    if (const std::optional<std::string> file = ChosenPath(false, kImageListOpenFilter))
        ImportImageList(*file);
}

void CImageListPane::actExportImageListExecute()
{
    if (const std::optional<std::string> file = ChosenPath(true, kImageListSaveFilter))
        ExportImageList(*file);
}

void CImageListPane::actRefreshImageExecute()
{
    RefreshImageNodes(kAllRows);
}

void CImageListPane::ilvImageListViewChange()
{
    mFrame.UpdateActionStates();
    // The command states are updated first, then the detail panel; both read the shared selection.
    ShowImageDetail(SelectedRow());
}

bool CImageListPane::RowImageType(const std::string& path, uint32_t& imageType)
{
    const int row = mModel->Find(path);
    // The result is false for a path that is not listed, or listed without mount info, and
    // imageType is then left unchanged for the caller's fallback.
    if (row < 0 || !mModel->Row(row).mountInfo)
        return false;
    imageType = mModel->Row(row).mountInfo->DeviceType();
    return true;
}

void CImageListPane::RefreshImageRows(const std::string& path)
{
    // A path that is not in the list is ignored.
    if (const int row = mModel->Find(path); row >= 0)
        RefreshImageNodes(row);
}

void CImageListPane::RefreshAllImageRows()
{
    RefreshImageNodes(kAllRows);
}

} // namespace Qvt
