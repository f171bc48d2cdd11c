// The right pane of the console: the image list with its views, the detail
// panel of the selected image, and the commands on the image database
// (add, remove, import and export of an image list file, repair, wipe,
// locate). Every database change takes the database mutex, which the
// other programs take too, and loads the registry's list first, so that
// what they saved meanwhile stays; each change is saved at once.
//
// Paths are Windows paths in UTF-8, as the database keeps them; the core's
// image calls get their code page 936 form.
#pragma once

#include <QObject>

#include <optional>

#include <string>
#include <string_view>

#include "Base/ErrorState.h"
#include "Base/Win32Types.h"
#include "QvtMainUI/ImageRowModel.h"
#include "QvtMainUI/ImageRows.h"

class CQvtImageDatabase;
class QItemSelection;

namespace Qvt {

class IConsoleCore;
class IConsoleFrame;
struct SMainFormControls;

// The dialogs' filters.
inline constexpr char kImageFileFilter[] =
    "所有镜像文件(*.QVT,*.ISO)|*.QVT;*.ISO|QVT镜像文件(*.QVT)|*.QVT|ISO镜像文件(*.ISO)|*.ISO";
inline constexpr char kImageListOpenFilter[] = "QVT镜像列表文件(*.QVL)|*.QVL";
inline constexpr char kImageListSaveFilter[] = "QVT镜像列表文件(*.QVL)|*.QVL|全部文件(*.*)|*.*";
// Shown when a tool the list hands an image to is not there yet.
inline constexpr char kNotImplementedText[] = "程序功能还未实现";

// How the rows are shown.
enum class EImageViewStyle { Icon, SmallIcon, List, Report };

class CImageListPane final : public QObject, public IImageRows {
public:
    // `frame` gives the controls and the device nodes and hears of the
    // pane's changes; it, the database and its mutex outlive the pane.
    CImageListPane(IConsoleFrame& frame, IConsoleCore& core, CQvtImageDatabase* database,
                   Win32::HANDLE databaseMutex);
    ~CImageListPane() override;

    CImageRowModel& Model() { return *mModel; }

    // The database's images as rows, each read at once; the list must be
    // empty. Reload empties it first and counts the rows in the status bar.
    void LoadImageList();
    void ReloadImageList();
    void ClearImageList();

    // A row for `path`, which no row has yet; its index.
    int AddImageNode(std::string path);
    void DeleteImageNode(int row);
    // The row of `path` ignoring case; -1 for none.
    int FindImageNodeByImageName(std::string_view path) const;
    // Reads again the image of `row` (every row with kAllRows): its mount
    // info, the units that hold it, and its texts; the detail follows.
    static constexpr int kAllRows = -1;
    void RefreshImageNodes(int row);

    // The selected row; -1 for none. Its image's path; empty for none.
    int SelectedRow() const;
    std::string SelectedImagePath() const;
    // The detail panel of `row` (-1: empty and disabled).
    void ShowImageDetail(int row);

    CErrorState AddImageToDatabase(const std::string& path, bool select);
    CErrorState RemoveImageFromDatabase(const std::string& path);
    // The images a ".QVL" file lists: each that is a regular file gets a row
    // and a database entry. `file` is the list file's Windows path.
    void ImportImageList(const std::string& file);
    // The rows' paths into a ".QVL" file; its other entries stay.
    void ExportImageList(const std::string& file);

    void SetViewStyle(EImageViewStyle style);

    // The file dialogs of the list ("odOpenDialog", "sdSaveDialog"): the
    // chosen file's Windows path (UTF-8); none when the user cancelled or
    // the path has no Windows form (shown).
    std::optional<std::string> ChosenPath(bool save, const char* filter);

    // The commands.
    void actAddImageExecute();
    void actRemoveImageExecute();
    void actLocateImageExecute();
    void actRepairImageExecute();
    void actWipeImageExecute();
    void actImportImageListExecute();
    void actExportImageListExecute();
    void actRefreshImageExecute();

    // IImageRows.
    bool RowImageType(const std::string& path, uint32_t& imageType) override;
    void RefreshImageRows(const std::string& path) override;
    void RefreshAllImageRows() override;

private:
    void ConnectCommands();
    void ilvImageListViewChange();
    // Reads the records of `first` to `last`, then shows them.
    void RefreshRange(int first, int last);

    IConsoleFrame& mFrame;
    IConsoleCore& mCore;
    const SMainFormControls& mControls;
    CQvtImageDatabase* mImageDatabaseHandle;
    Win32::HANDLE mImageDatabaseAccessMutex;
    CImageRowModel* mModel;
};

} // namespace Qvt
