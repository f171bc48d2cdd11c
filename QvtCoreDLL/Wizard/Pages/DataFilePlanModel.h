// The data-file set page's logic, the next-to-last page of the memory-disk,
// file-disk and CD-image wizards. The user names the new image's control
// file and decides where its data go: into one data file beside it, or,
// with splitting on, into a list of up to 256 data files (rows) of chosen
// sizes in chosen folders. The page works in whole MB: it computes what the
// data need, lets the user give exactly that to the rows, checks the free
// space of every volume involved, asks before any existing file is
// replaced, and stores the control file and the data files in the context.
//
// A data file's name is derived from the control file's: "safe.QVT" gives
// "safe.000", "safe.001", ... in row order.
//
// The page shows Linux paths (folders end in "/"); a typed Windows form is
// taken too. The context gets Windows forms, whole: a path whose stored
// form the image cannot hold is refused, never cut. A memory disk has only
// its control file; its data-file entry is a formality (1 MB, ".000").
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"
#include "QvtCoreDLL/Wizard/Frame/WizardSeams.h"

namespace Qvt {

class DataFilePlanModel {
public:
    static constexpr uint64_t kBytesPerMB = 1048576;
    // The longest path, in stored bytes, that the image's records hold.
    static constexpr size_t kMaxStoredPathBytes = 259;
    // The volume-size shortcut's items and the MB of each volume (the
    // first, "自定义分卷", adds nothing).
    static constexpr std::array<const char*, 4> kVolumeSizeItems = {"自定义分卷", "640MB分卷", "1GB分卷", "2GB分卷"};
    static constexpr std::array<uint32_t, 4> kVolumeSizesMB = {0, 640, 1024, 2048};

    // One data file: its folder (Linux path, ending in "/") and its MB.
    struct SRow {
        std::string folder;
        uint32_t sizeMB = 0;
    };

    // What the page's controls may do as the plan stands; the page adds the
    // frame's part (a page before, a page after).
    struct SButtons {
        bool splittingAllowed = false; // the splitting box
        bool next = false;
        bool moveUp = false;
        bool moveDown = false;
        bool add = false;
        bool volumeSize = false;
        bool edit = false;
        bool remove = false;
    };

    DataFilePlanModel(ISystemInfo& system, IMessageBoxes& messageBoxes)
        : mSystem(system), mMessageBoxes(messageBoxes) {}
    DataFilePlanModel(const DataFilePlanModel&) = delete;
    DataFilePlanModel& operator=(const DataFilePlanModel&) = delete;

    // Each showing of the page: the control file from the context, the MB
    // the data need, an empty list with all of them remaining, and no
    // consent to replace anything. The splitting box keeps its state.
    void Initialize(WizardContext& context);

    // The control file's path box: a Linux path, or a Windows form typed.
    const std::string& ControlFileText() const { return mControlFileText; }
    void SetControlFileText(std::string text) { mControlFileText = std::move(text); }
    // The folder the control file's path names (Linux path, ending in "/"),
    // or empty.
    std::string ControlFolder() const;

    bool SplittingAllowed() const { return mSplittingAllowed; }
    // The box as the user left it, and whether it counts (not for a memory disk).
    bool SplittingChecked() const { return mSplittingChecked; }
    void SetSplittingChecked(bool checked) { mSplittingChecked = checked; }
    bool Splitting() const { return mSplittingAllowed && mSplittingChecked; }

    // The MB an image's data take in its data files: `totalImageSize`, and
    // for a compressed CD image the compressor's bound of every block (its
    // blocks of incompressible data grow).
    static uint64_t NeededMB(const WizardContext& context);
    uint64_t TotalImageSizeMB() const { return mTotalImageSizeMB; }
    uint64_t LeftSizeMB() const { return mLeftMaxTotalImageSizeMB; }

    const std::vector<SRow>& Rows() const { return mRows; }
    // A row's number ("000", "001", ...) and its data file's name.
    static std::string RowNumber(size_t row);
    std::string RowFileName(size_t row) const;

    // The list. Adding and editing need MB remaining (or the row's own)
    // and a size; each row gets at most what remains. A folder that is not
    // there (any more) is refused with the message box "目录...不存在".
    std::optional<size_t> AddFilePart(std::string_view folder, uint32_t sizeMB);
    bool EditFilePart(size_t row, std::string_view folder, uint32_t sizeMB);
    void DeleteFilePart(size_t row);
    // Exchanges a row's folder and size with those of the row above (below);
    // the names stay in row order. Answers the row to select next.
    size_t MoveUp(size_t row);
    size_t MoveDown(size_t row);
    // The volume-size shortcut: rows of the item's size (the last holds what
    // remains) until nothing remains, in the dialog's folder, else the
    // control file's, else the current folder. Refused with the message box
    // "存储镜像数据的文件个数太多" when the list would pass 256 rows. Answers
    // the last row added.
    std::optional<size_t> ApplyVolumeSize(size_t item, std::string_view dialogFolder);

    // `selected`: the selected row, or -1.
    SButtons Buttons(int selected) const;

    // Whether the volumes hold the data: folders present, at most 256 rows,
    // and, where a volume has fewer MB free than its rows take, the user
    // chose to go on anyway.
    bool CheckFreeSpace();
    // Next: the checks, the free space and the question on existing files;
    // true when the plan was stored and the wizard may go on.
    bool Next();
    // Prior: the plan is stored without checks where it can be; consent to
    // replace files is withdrawn.
    void Prior();
    // Stores the control file and the data files; false (nothing stored)
    // when a path has no Windows form or the list is too long.
    bool SaveToContext();

private:
    // A file the plan names: its Linux path (for the user), its Windows
    // form (for the context) with the length of its stored form, its bytes.
    struct SPlannedFile {
        std::string hostPath;
        std::string contextPath;
        size_t storedBytes = 0;
        uint64_t size = 0;
    };
    struct SPlan {
        SPlannedFile control;
        std::vector<SPlannedFile> dataFiles;
    };

    // The Linux path the control file's text names (absolute; its name may
    // be empty), or none.
    std::optional<std::string> ControlHostPath() const;
    // The text names a file in an existing folder, and it has a Windows form.
    bool ControlPathUsable() const;
    // Every path of the plan in Windows form; false when one has none, the
    // control file has no name or the list is too long.
    bool MakePlan(SPlan& plan) const;
    // The files Next writes: the control file, and the data files but for a
    // memory disk.
    std::vector<const SPlannedFile*> WrittenFiles(const SPlan& plan) const;

    bool FoldersPresent();
    bool FilePartCountFits();
    bool PathsFit(const SPlan& plan);
    bool SpaceSuffices();
    bool ConfirmReplace(const SPlan& plan);
    void Store(const SPlan& plan);
    void ShowError(const std::string& text);

    ISystemInfo& mSystem;
    IMessageBoxes& mMessageBoxes;
    WizardContext* mContext = nullptr;
    std::string mControlFileText;
    bool mSplittingAllowed = false;
    bool mSplittingChecked = false;
    uint64_t mTotalImageSizeMB = 0;
    uint64_t mLeftMaxTotalImageSizeMB = 0;
    std::vector<SRow> mRows;
};

} // namespace Qvt
