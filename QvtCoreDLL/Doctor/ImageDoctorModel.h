// The image doctor's work, without widgets. It loads an image's control
// file, lists the data files its mount info names, checks each one (there,
// and of the recorded length), lets the user point a missing one to its new
// place, and writes the control file back, in place or under a new name,
// with the data-file names relative to the control file's folder. Only the
// mount-info header changes; users, keys and the data files themselves are
// never touched. The dialog (ImageDoctorForm.h) shows what this holds and
// asks it what to enable.
//
// Paths come in and go out as they are shown: UTF-8, host paths where a
// stored path has one. Inside, rows keep the stored form (code page 936,
// Windows syntax, absolute), which the control file gets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Base/ErrorState.h"
#include "Base/Win32Types.h"
#include "QvtCoreDLL/Doctor/FileReplacement.h"
#include "Shared/Image/QvControlFile.h"
#include "Shared/Image/QvtMountInfo.h"

namespace Qvt {

class CQvtFileInfoSet;

// A message box the dialog shows: UTF-8 text and caption, and the message
// box flags of its icon.
struct SDoctorMessage {
    std::string text;
    std::string caption;
    uint32_t flags = 0;

    bool operator==(const SDoctorMessage&) const = default;
};

// What a step ended with, and the box the dialog then shows, if any.
struct SDoctorOutcome {
    CErrorState error;
    std::optional<SDoctorMessage> message;
};

class ImageDoctorModel {
public:
    // One data file, in the order of the image's data-file set.
    struct SRow {
        std::string path;        // stored form; the name the control file gets
        bool hasHostPath = true; // false: the stored name has no file here
        uint64_t recordedLength = 0;
        std::string name;   // shown: the file's name with its extension
        std::string folder; // shown: its folder, ending in a separator
        // As the last refresh found the file: in order, else why not.
        bool inOrder = false;
        std::string problem;
    };

    // The status bar under the list for a selection.
    struct SStatus {
        std::string message;
        std::string reason; // the system's, when a file could not be opened
        bool titleEnabled = false;
        bool browserEnabled = false;
    };

    // What the locate dialog starts with.
    struct SLocate {
        std::string folder;
        std::string fileName;
        std::string filter; // "desc|pattern|desc|pattern"
    };

    // `beforeSaveStep` is asked before each step of a save's rewrite
    // (WriteFileByReplacing); none: every step runs.
    explicit ImageDoctorModel(Core::ReplaceStepCheck beforeSaveStep = {}) : mBeforeSaveStep(std::move(beforeSaveStep))
    {
    }
    ImageDoctorModel(const ImageDoctorModel&) = delete;
    ImageDoctorModel& operator=(const ImageDoctorModel&) = delete;

    // Empties the doctor: no control file, no rows, nothing modified.
    void Clear();

    // Whether `shownPath` names an existing file (not a folder).
    static bool FileExists(const std::string& shownPath);
    // How a stored path is shown: its host path, or, where it has none, its
    // text decoded for display.
    static std::string ShownPath(const std::string& storedPath);

    // Empties the doctor, then loads the control file at `shownPath`: a
    // missing file gives the "不存在!" box, a file that is not a ".QVT"
    // lists nothing, and one that cannot be read gives the "读取镜像控制文件失败!"
    // box and leaves the doctor empty. A memory disk is loaded with no rows.
    SDoctorOutcome Load(const std::string& shownPath);

    bool IsLoaded() const { return mControlFile.ControlFileRead(); }
    bool IsModified() const { return mModified; }
    const std::vector<SRow>& Rows() const { return mRows; }
    // The row's shown number: "000" for the first.
    static std::string RowNumber(size_t index);
    // The row's recorded length as shown.
    static std::string RecordedLengthText(const SRow& row);

    // Checks the row's file now: true when it is there with the recorded
    // length; otherwise `problem` (when given) says what is wrong, and
    // `openFailure` the Win32 error when the file could not be opened (0
    // for any other problem).
    bool CheckRow(size_t index, std::string* problem = nullptr, Win32::DWORD* openFailure = nullptr) const;
    // Checks every row again; the enable rules below follow.
    void Refresh();
    bool AllInOrder() const { return mAllInOrder; }
    bool SaveEnabled() const { return mModified && mAllInOrder; }
    bool SaveAsEnabled() const { return mAllInOrder; }

    // The status bar for the selected row (none: nothing selected).
    SStatus Status(std::optional<size_t> selected) const;
    // The popup's items are enabled for a selected row that showed a problem.
    bool PopupEnabled(std::optional<size_t> selected) const;
    // The box that tells a selected row's problem; none for a row in order.
    std::optional<SDoctorMessage> ProblemMessage(std::optional<size_t> selected) const;

    // The locate dialog for a row: its folder and name, and a filter of the
    // name's extension followed by all files.
    SLocate Locate(size_t index) const;
    // Points the row to the file at `shownPath`, which must exist (else the
    // row's "不存在或路径错误!" box and nothing changes). The recorded length
    // stays: a file of another length leaves the row failing.
    SDoctorOutcome Relink(size_t index, const std::string& shownPath);

    // Writes the control file back in place; on success nothing is modified
    // any more.
    SDoctorOutcome Save();
    // Writes it under `shownPath`; the doctor keeps showing the loaded image.
    SDoctorOutcome SaveAs(const std::string& shownPath);

private:
    SDoctorOutcome ReadControlFile(const std::string& storedPath);
    void AddRow(const char* storedName, uint64_t recordedLength);
    // The control file's new bytes in memory, then written by replacing.
    SDoctorOutcome SaveControlFile(const std::string& storedPath);
    CErrorState FillMountInfo(const std::string& storedPath);

    CQvControlFile mControlFile;
    CQvtMountInfo mMountInfo;
    // The data files of the attached mount info; null when none is loaded
    // or the image is a memory disk.
    CQvtFileInfoSet* mFileInfoSet = nullptr;
    std::string mControlFilePath; // stored form
    std::vector<SRow> mRows;
    bool mAllInOrder = false;
    bool mModified = false;
    Core::ReplaceStepCheck mBeforeSaveStep;
};

} // namespace Qvt
