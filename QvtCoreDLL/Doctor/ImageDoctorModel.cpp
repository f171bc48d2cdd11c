/*
 * Holds the loaded control file, its mount info and one row per data file, and does the checking
 * and rewriting the dialog asks for. Load clears everything, reads the control file, takes the
 * data files from a file-device mount info, builds rows, and lets Refresh check each one. Paths
 * come in two forms: shown paths (UTF-8) from the interface, and stored paths (code page 936,
 * Windows syntax) for Win32 calls, converted at each boundary. Relink points a row at a chosen
 * file. Save and SaveAs recheck every row, copy the row paths into the file info set, make them
 * relative, and write through WriteFileByReplacing.
 */
#include "QvtCoreDLL/Doctor/ImageDoctorModel.h"

#include <cstdio>

#include "Base/LastError.h"
#include "Base/QvtAssert.h"
#include "Base/SystemErrorText.h"
#include "Base/Win32Error.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Text/WindowsPath.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/ShareAccess.h"
#include "QvtCoreDLL/Analyst/DataFilePaths.h"
#include "QvtCoreDLL/Analyst/QvtImageAnalyst.h"
#include "QvtCoreDLL/Doctor/FileReplacement.h"
#include "Shared/Common/FailureLog.h"
#include "Shared/Image/QvtDeviceMountInfo.h"

namespace Qvt {
namespace {

constexpr const char* kSymptomCaption = "症状描述";
constexpr const char* kWriteFailedText = "写入镜像控制文件失败, 请检查是否是有程序\n打开该文件或磁盘空间满?";
constexpr const char* kWriteFailedCaption = "空间不够";

SDoctorOutcome Failed(const CErrorState& error, std::string text, const char* caption, uint32_t flags)
{
    return {error, SDoctorMessage{std::move(text), caption, flags}};
}

// The stored form of a shown path; false when it has none.
bool StoredPath(const std::string& shownPath, std::string& storedPath)
{
    // An empty shown path is refused before any conversion.
    return !shownPath.empty() && Text::WindowsPathFromHost(shownPath, storedPath).IsntError();
}

bool IsFile(const std::string& storedPath)
{
    const Win32::DWORD attributes = Win32::GetFileAttributesA(storedPath.c_str());
    // A folder of that name does not count as a file.
    return attributes != Win32::INVALID_FILE_ATTRIBUTES && (attributes & Win32::FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The size of a data file, opened for reading with all sharing allowed, so
// that a mounted image's files can be measured too.
bool DataFileSize(const std::string& storedPath, uint64_t& size, Win32::DWORD& reason)
{
    using namespace Win32;
    const HANDLE file = CreateFileA(storedPath.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        reason = GetLastError();
        return false;
    }
    DWORD high = 0;
    const DWORD low = GetFileSize(file, &high);
    // A low word equal to INVALID_FILE_SIZE can be a real size, for example a file of 2^32−1
    // bytes. It is treated as a failure only when the last error also reports one.
    const bool sized = low != INVALID_FILE_SIZE || GetLastError() == ERROR_SUCCESS;
    // The reason is taken before CloseHandle, which could overwrite the last error.
    reason = sized ? ERROR_SUCCESS : GetLastError();
    CloseHandle(file);
    // The two halves are joined: a high word of 1 and a low word of 0 give 4294967296.
    size = uint64_t{high} << 32 | low;
    return sized;
}

// A shown path taken apart into its folder (ending in its separator) and
// its name.
void SplitShownPath(const std::string& shown, std::string& folder, std::string& name)
{
    // "D:/img/a.dat" splits into "D:/img/" and "a.dat". A bare "a.dat" gives an empty folder.
    const size_t separator = shown.find_last_of("/\\");
    const size_t cut = separator == std::string::npos ? 0 : separator + 1;
    folder = shown.substr(0, cut);
    name = shown.substr(cut);
}

} // namespace

void ImageDoctorModel::Clear()
{
    mModified = false;
    // This points into the mount info that is detached and deleted below, so it is reset first.
    mFileInfoSet = nullptr;
    mControlFile.Clear();
    mControlFilePath.clear();
    mRows.clear();
    mAllInOrder = false;
    if (mMountInfo.MountInfoIsAttached())
        delete mMountInfo.DetachMountInfo();
}

bool ImageDoctorModel::FileExists(const std::string& shownPath)
{
    std::string stored;
    return StoredPath(shownPath, stored) && IsFile(stored);
}

std::string ImageDoctorModel::ShownPath(const std::string& storedPath)
{
    std::string shown;
    // If the display conversion also fails, that is not reported, and the result is whatever it
    // left in `shown`.
    if (Text::HostPathFromWindows(storedPath, shown).IsError())
        (void)Text::Utf8FromCp936ForDisplay(storedPath, shown);
    return shown;
}

SDoctorOutcome ImageDoctorModel::Load(const std::string& shownPath)
{
    Clear();
    std::string stored;
    // A missing path fails with a box. A file whose extension is not Qvt returns an empty outcome,
    // leaving the model empty with no box shown.
    if (!StoredPath(shownPath, stored) || !IsFile(stored))
        return Failed(CErrorState(eQvtError_FileOpen), shownPath + "不存在!", "修复失败", Ui::MB_ICONERROR);
    // Only a control file has data files to list.
    if (GetImageExtension(stored.c_str()) != EImageExtension::Qvt)
        return {};
    SDoctorOutcome outcome = ReadControlFile(stored);
    if (outcome.error.IsError())
        Clear();
    Refresh();
    return outcome;
}

SDoctorOutcome ImageDoctorModel::ReadControlFile(const std::string& storedPath)
{
    // Each step runs only if every earlier one succeeded, so the first failure is the one
    // reported.
    CErrorState error = OpenControlFileForUser(storedPath.c_str(), mControlFile, nullptr);
    if (error.IsntError())
        error = mControlFile.GetMountInfo(mMountInfo);
    if (error.IsntError())
        error = mMountInfo.DeviceMountInfo()->SetControlFilePath(storedPath.c_str());
    if (error.IsError())
        return Failed(error, "读取镜像控制文件失败!", "失败", Ui::MB_ICONERROR);

    // The path is set before AddRow, which resolves each stored name against it.
    mControlFilePath = storedPath;
    auto* fileDevice = dynamic_cast<CQvtFileDeviceMountInfo*>(mMountInfo.DeviceMountInfo());
    // mFileInfoSet stays null and no rows are added. The row methods that assert on it are reached
    // only through a row index.
    if (fileDevice == nullptr)
        return {}; // a memory disk has no data files
    mFileInfoSet = &fileDevice->FileInfoSet();
    for (uint32_t i = 0; i < mFileInfoSet->FileInfoCount(); ++i) {
        const CQvtFileInfo& file = mFileInfoSet->GetFileInfo(i);
        AddRow(file.Path(), file.StreamLength());
    }
    return {};
}

void ImageDoctorModel::AddRow(const char* storedName, uint64_t recordedLength)
{
    // A name that has no full form stays as stored, and its row fails.
    SRow row;
    row.recordedLength = recordedLength;
    // If the resolved path cannot be converted to a host path, `path` keeps its resolved form, but
    // hasHostPath turns false and the row fails CheckRow as missing.
    row.hasHostPath = AbsoluteDataFilePath(mControlFilePath, storedName, row.path).IsntError();
    std::string host;
    if (row.hasHostPath)
        row.hasHostPath = Text::HostPathFromWindows(row.path, host).IsntError();
    else
        row.path = storedName;
    SplitShownPath(row.hasHostPath ? host : ShownPath(row.path), row.folder, row.name);
    mRows.push_back(std::move(row));
}

std::string ImageDoctorModel::RowNumber(size_t index)
{
    char number[24];
    // Numbers are zero-padded to three digits: 7 gives "007", and 1234 stays "1234". The 24 bytes
    // hold any 64-bit value.
    std::snprintf(number, sizeof number, "%03zu", index);
    return number;
}

std::string ImageDoctorModel::RecordedLengthText(const SRow& row)
{
    return std::to_string(row.recordedLength);
}

bool ImageDoctorModel::CheckRow(size_t index, std::string* problem, Win32::DWORD* openFailure) const
{
    QVT_ASSERT(index < mRows.size());
    QVT_ASSERT(mMountInfo.MountInfoIsAttached() && mFileInfoSet != nullptr);
    const SRow& row = mRows[index];
    const std::string shown = row.folder + row.name;
    std::string found;
    uint64_t size = 0;
    Win32::DWORD failure = 0;
    // The checks run in order, and only the first problem is reported: missing or unresolvable,
    // then not openable, then wrong length. An empty problem means the row is in order.
    if (!row.hasHostPath || !IsFile(row.path))
        found = "文件" + shown + "不存在或路径错误!";
    else if (!DataFileSize(row.path, size, failure))
        found = "打开文件" + shown + "失败";
    else if (size != row.recordedLength)
        found = "文件" + shown + "长度不对，正确值应该是" + RecordedLengthText(row) + "!";
    if (problem != nullptr)
        *problem = found;
    if (openFailure != nullptr)
        *openFailure = failure;
    return found.empty();
}

void ImageDoctorModel::Refresh()
{
    // An empty list does not count as all in order.
    mAllInOrder = !mRows.empty();
    for (size_t i = 0; i < mRows.size(); ++i) {
        Win32::DWORD openFailure = 0;
        mRows[i].inOrder = CheckRow(i, &mRows[i].problem, &openFailure);
        mAllInOrder = mAllInOrder && mRows[i].inOrder;
        // Each refresh logs every open failure again, including on each Relink and Save.
        if (openFailure != 0)
            LogFileFailure("image doctor: data file", mRows[i].path.c_str(),
                           CErrorState(eQvtError_FileOpen, openFailure));
    }
}

ImageDoctorModel::SStatus ImageDoctorModel::Status(std::optional<size_t> selected) const
{
    if (!selected)
        return {};
    SStatus status;
    status.titleEnabled = true;
    Win32::DWORD openFailure = 0;
    // browserEnabled is true exactly when the fresh check finds a problem, and only then does the
    // message describe it.
    status.browserEnabled = !CheckRow(*selected, &status.message, &openFailure);
    status.reason = SystemErrorText(openFailure);
    if (!status.browserEnabled)
        status.message = "一切正常";
    return status;
}

bool ImageDoctorModel::PopupEnabled(std::optional<size_t> selected) const
{
    // Uses the inOrder flag from the last Refresh rather than a fresh check. The caller must pass
    // an index within the rows.
    return selected && !mRows[*selected].inOrder;
}

std::optional<SDoctorMessage> ImageDoctorModel::ProblemMessage(std::optional<size_t> selected) const
{
    std::string problem;
    Win32::DWORD openFailure = 0;
    if (!selected || CheckRow(*selected, &problem, &openFailure))
        return std::nullopt;
    // The box has room for the system's reason, on a line of its own.
    if (openFailure != 0)
        problem += "\n" + SystemErrorText(openFailure);
    return SDoctorMessage{problem, kSymptomCaption, Ui::MB_ICONINFORMATION};
}

ImageDoctorModel::SLocate ImageDoctorModel::Locate(size_t index) const
{
    QVT_ASSERT(index < mRows.size());
    const SRow& row = mRows[index];
    SLocate locate{row.folder, row.name, {}};
    const size_t dot = row.name.rfind('.');
    if (dot != std::string::npos) {
        const std::string extension = row.name.substr(dot);
        // For "a.dat" this gives "dat文件(*.dat)|*.dat|" ahead of the all-files entry. A name
        // without a dot gets only the all-files entry.
        locate.filter = extension.substr(1) + "文件(*" + extension + ")|*" + extension + "|";
    }
    locate.filter += "所有文件(*.*)|*.*";
    return locate;
}

SDoctorOutcome ImageDoctorModel::Relink(size_t index, const std::string& shownPath)
{
    QVT_ASSERT(index < mRows.size());
    std::string stored;
    if (!StoredPath(shownPath, stored) || !IsFile(stored))
        return Failed(CErrorState(eQvtError_InvalidArgument), "文件" + shownPath + "不存在或路径错误!",
                      kSymptomCaption, Ui::MB_ICONINFORMATION);
    SRow& row = mRows[index];
    // The row now holds an absolute stored path, which counts as resolved. Refresh then rechecks
    // every row, including this one's length.
    row.path = stored;
    row.hasHostPath = true;
    SplitShownPath(ShownPath(stored), row.folder, row.name);
    mModified = true;
    Refresh();
    return {};
}

SDoctorOutcome ImageDoctorModel::Save()
{
    // On success mModified clears and the rows are rechecked. A failure leaves both as they were.
    SDoctorOutcome outcome = SaveControlFile(mControlFilePath);
    if (outcome.error.IsntError()) {
        mModified = false;
        Refresh();
    }
    return outcome;
}

SDoctorOutcome ImageDoctorModel::SaveAs(const std::string& shownPath)
{
    std::string stored;
    if (CErrorState error = Text::WindowsPathFromHost(shownPath, stored); error.IsError())
        return Failed(CErrorState(eQvtError_InvalidArgument, error.SystemError()), kWriteFailedText,
                      kWriteFailedCaption, Ui::MB_ICONINFORMATION);
    // Unlike Save, this keeps mControlFilePath and mModified unchanged.
    return SaveControlFile(stored);
}

SDoctorOutcome ImageDoctorModel::SaveControlFile(const std::string& storedPath)
{
    QVT_ASSERT(mMountInfo.MountInfoIsAttached() && mFileInfoSet != nullptr);
    // A file that moved since it was checked stops the save before anything
    // is written, with the box that tells its problem.
    for (size_t i = 0; i < mRows.size(); ++i) {
        std::string problem;
        // The first row that fails its fresh check stops the save. Refresh first, so the list's
        // icons match the reason shown in the box.
        if (!CheckRow(i, &problem)) {
            Refresh();
            return Failed(CErrorState(eQvtError_InvalidArgument), problem, kSymptomCaption, Ui::MB_ICONINFORMATION);
        }
    }
    // Any failure, whether in filling the mount info or in any step of the write, becomes the same
    // write-failure box, but keeps its system error.
    CErrorState error = FillMountInfo(storedPath);
    if (error.IsntError())
        error = Core::WriteFileByReplacing(
            storedPath.c_str(), [this](CFile& file) { return mControlFile.Write(file); }, mBeforeSaveStep);
    if (error.IsError())
        return Failed(CErrorState(eQvtError_InvalidArgument, error.SystemError()), kWriteFailedText,
                      kWriteFailedCaption, Ui::MB_ICONINFORMATION);
    return {};
}

CErrorState ImageDoctorModel::FillMountInfo(const std::string& storedPath)
{
    // Rows match file infos one to one by index, so a count mismatch fails before anything is
    // changed.
    if (mRows.size() != mFileInfoSet->FileInfoCount())
        return CErrorState(eQvtError_InvalidArgument);
    for (size_t i = 0; i < mRows.size(); ++i) {
        if (CErrorState error = mFileInfoSet->GetFileInfo(static_cast<uint32_t>(i)).SetPath(mRows[i].path.c_str());
            error.IsError())
            return error;
    }
    // The names become relative to the control file's new folder, and the
    // existing mount-info header takes the new payload.
    if (CErrorState error = MakeDataFilePathsRelative(storedPath.c_str(), *mMountInfo.DeviceMountInfo());
        error.IsError())
        return error;
    return mControlFile.SetMountInfo(mMountInfo, false);
}

} // namespace Qvt
