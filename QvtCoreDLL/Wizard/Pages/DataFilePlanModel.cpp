/*
 * Plans where a new image's control file and data files go, and checks the plan before the wizard
 * moves on. Initialize takes the context's control path and the image size in MB; a memory disk
 * gets 1 MB and cannot split. The rows hold each data file's folder and size, and
 * mLeftMaxTotalImageSizeMB tracks the MB that no row covers yet. Next turns the typed path and the
 * rows into host and context paths, checks them, and stores the plan into the context only if
 * every check passes. Prior stores whatever plan can be made and drops the replace consent.
 */
#include "QvtCoreDLL/Wizard/Pages/DataFilePlanModel.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "Base/QvtAssert.h"
#include "QvtCoreDLL/Wizard/Frame/ContextPaths.h"
#include "QvtCoreDLL/Wizard/Pages/NewFilePartParamsModel.h"
#include "Shared/Compress/CompressContext.h"

namespace Qvt {
namespace {

constexpr char kErrorCaption[] = "错误";
constexpr char kTooManyFileParts[] = "存储镜像数据的文件个数太多";
// More existing files than this end the question with their count.
constexpr size_t kExistingFilesShown = 20;

uint64_t CeilDiv(uint64_t value, uint64_t unit)
{
    // Rounds up: 5 over a unit of 2 gives 3, and 4 over 2 gives 2.
    return value / unit + (value % unit != 0 ? 1 : 0);
}

// The name of a data file: the control file's name with its extension
// replaced by the row's number ("safe.QVT" -> "safe.001").
std::string DataFileName(std::string_view controlName, size_t row)
{
    const std::string_view base = controlName.empty() ? std::string_view("未知名称") : controlName;
    const size_t dot = base.rfind('.');
    // Only the last dot counts, and without a dot substr keeps the whole name. Row 2 of "safe.QVT"
    // gives "safe.002", and row 0 of "safe" gives "safe.000".
    return std::string(base.substr(0, dot)) + '.' + DataFilePlanModel::RowNumber(row);
}

std::string CurrentFolder()
{
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    // A failing current_path yields an empty string, which ApplyVolumeSize skips as a folder
    // candidate.
    return error ? std::string() : folder.string();
}

} // namespace

// A cipher works in 512-byte units, whole multiples of which every MB is, so
// rounding up to MB covers them.
uint64_t DataFilePlanModel::NeededMB(const WizardContext& context)
{
    uint64_t bytes = context.totalImageSize;
    const bool cdImage = context.contextType == FILE_CDROM_IMAGE_CONTEXT ||
                         context.contextType == FILE_CDROM_IMAGE_FROM_CDROM_CONTEXT;
    if (cdImage && context.FileDevice.compressAlgorithm != 0) {
        const CCompressContext compressor(static_cast<int32_t>(context.FileDevice.compressAlgorithm),
                                          static_cast<int32_t>(context.FileDevice.compressLevel), false);
        QVT_ASSERT(compressor.IsntError());
        // Every block may grow instead of shrink, so the size is counted as whole blocks, each at
        // the compressor's bound. For example, 2.5 blocks of data count as 3 blocks of
        // GetCompressBound(COMPRESS_BLOCK_SIZE) bytes.
        bytes = CeilDiv(bytes, COMPRESS_BLOCK_SIZE) * compressor.GetCompressBound(COMPRESS_BLOCK_SIZE);
    }
    // One byte over 3 MB counts as 4 MB.
    return CeilDiv(bytes, kBytesPerMB);
}

void DataFilePlanModel::Initialize(WizardContext& context)
{
    mContext = &context;
    std::string host;
    // The typed name is shown as a host path when it converts, and as stored otherwise.
    mControlFileText = HostPathFromTyped(context.controlFileName, host) ? host : context.controlFileName;
    mSplittingAllowed = context.contextType != MEM_DISK_IMAGE_CONTEXT;
    // A memory disk's single data file is planned but never written, since WrittenFiles leaves it
    // out.
    mTotalImageSizeMB = mSplittingAllowed ? NeededMB(context) : 1;
    mLeftMaxTotalImageSizeMB = mTotalImageSizeMB;
    mRows.clear();
    // Consent from an earlier visit is dropped, so only a fresh ConfirmReplace can grant it.
    context.replaceConsent.clear();
}

std::optional<std::string> DataFilePlanModel::ControlHostPath() const
{
    std::string host;
    if (!HostPathFromTyped(mControlFileText, host))
        return std::nullopt;
    return host;
}

std::string DataFilePlanModel::ControlFolder() const
{
    const std::optional<std::string> host = ControlHostPath();
    return host ? std::string(HostFolderOf(*host)) : std::string();
}

bool DataFilePlanModel::ControlPathUsable() const
{
    const std::optional<std::string> host = ControlHostPath();
    if (!host)
        return false;
    const std::string_view name = HostNameOf(*host);
    SContextPath path;
    // The name must be a real file name, not empty and not a dot entry; its folder must exist as a
    // folder; and the path must convert to a context path. Next stays off otherwise.
    return !name.empty() && name != "." && name != ".." &&
           HostPathKind(mSystem, HostFolderOf(*host)) == EPathKind::Folder && ContextPathFromHost(*host, path);
}

std::string DataFilePlanModel::RowNumber(size_t row)
{
    char digits[24];
    // At least three digits, zero-padded: 7 gives "007" and 1234 gives "1234".
    std::snprintf(digits, sizeof digits, "%03zu", row);
    return digits;
}

std::string DataFilePlanModel::RowFileName(size_t row) const
{
    // The name as typed, also while the text names no usable path.
    const size_t separator = mControlFileText.find_last_of("/\\");
    const std::string_view text = mControlFileText;
    return DataFileName(separator == std::string::npos ? text : text.substr(separator + 1), row);
}

std::optional<size_t> DataFilePlanModel::AddFilePart(std::string_view folder, uint32_t sizeMB)
{
    QVT_ASSERT(mLeftMaxTotalImageSizeMB > 0);
    QVT_ASSERT(sizeMB != 0);
    if (!ConfirmFolderExists(mSystem, mMessageBoxes, folder))
        return std::nullopt;
    // A part never exceeds what is left: asking for 700 MB with 300 MB left adds a 300 MB row and
    // leaves 0.
    const uint32_t size = static_cast<uint32_t>(std::min<uint64_t>(sizeMB, mLeftMaxTotalImageSizeMB));
    mRows.push_back(SRow{WithTrailingSlash(folder), size});
    mLeftMaxTotalImageSizeMB -= size;
    return mRows.size() - 1;
}

bool DataFilePlanModel::EditFilePart(size_t row, std::string_view folder, uint32_t sizeMB)
{
    QVT_ASSERT(row < mRows.size());
    QVT_ASSERT(sizeMB != 0);
    if (!ConfirmFolderExists(mSystem, mMessageBoxes, folder))
        return false;
    SRow& edited = mRows[row];
    // The row's old size is given back before clamping, so an edit can grow the row up to its old
    // size plus what is left. For example, a 100 MB row with 50 MB left, asked to become 200 MB,
    // becomes 150 MB with 0 left.
    mLeftMaxTotalImageSizeMB += edited.sizeMB;
    edited.sizeMB = static_cast<uint32_t>(std::min<uint64_t>(sizeMB, mLeftMaxTotalImageSizeMB));
    edited.folder = WithTrailingSlash(folder);
    mLeftMaxTotalImageSizeMB -= edited.sizeMB;
    return true;
}

void DataFilePlanModel::DeleteFilePart(size_t row)
{
    QVT_ASSERT(row < mRows.size());
    mLeftMaxTotalImageSizeMB += mRows[row].sizeMB;
    // Rows after the deleted one shift up, and their data file numbers shift with them.
    mRows.erase(mRows.begin() + static_cast<std::ptrdiff_t>(row));
}

size_t DataFilePlanModel::MoveUp(size_t row)
{
    // Row 0, or a row past the end, stays where it is and its index comes back unchanged.
    if (row < 1 || row >= mRows.size())
        return row;
    std::swap(mRows[row], mRows[row - 1]);
    return row - 1;
}

size_t DataFilePlanModel::MoveDown(size_t row)
{
    // The last row cannot move down.
    if (row + 1 >= mRows.size())
        return row;
    std::swap(mRows[row], mRows[row + 1]);
    return row + 1;
}

std::optional<size_t> DataFilePlanModel::ApplyVolumeSize(size_t item, std::string_view dialogFolder)
{
    QVT_ASSERT(item < kVolumeSizesMB.size());
    const uint32_t volumeMB = kVolumeSizesMB[item];
    // A volume size of 0, or nothing left to cover, adds no rows.
    if (volumeMB == 0 || mLeftMaxTotalImageSizeMB == 0)
        return std::nullopt;
    // The count is checked up front against every row the fill would add. For example, 250 MB left
    // in 100 MB volumes adds 3 rows, which is refused if that takes the count past kMaxFileParts.
    if (mRows.size() + CeilDiv(mLeftMaxTotalImageSizeMB, volumeMB) > kMaxFileParts) {
        ShowError(kTooManyFileParts);
        return std::nullopt;
    }
    // The first of these that exists as a folder receives every new part: the dialog's folder,
    // then the control file's folder, then the current folder.
    const std::string candidates[] = {std::string(dialogFolder), ControlFolder(), CurrentFolder()};
    const auto folder = std::find_if(std::begin(candidates), std::end(candidates), [this](const std::string& f) {
        return !f.empty() && HostPathKind(mSystem, f) == EPathKind::Folder;
    });
    if (folder == std::end(candidates))
        return std::nullopt;
    std::optional<size_t> last;
    while (mLeftMaxTotalImageSizeMB > 0) {
        const std::optional<size_t> added = AddFilePart(*folder, volumeMB);
        // If a folder check fails midway, the rows already added stay and the index of the last
        // one is returned.
        if (!added)
            break;
        last = added;
    }
    return last;
}

DataFilePlanModel::SButtons DataFilePlanModel::Buttons(int selected) const
{
    SButtons buttons;
    buttons.splittingAllowed = mSplittingAllowed;
    buttons.next = true;
    if (Splitting()) {
        const bool picked = selected >= 0 && static_cast<size_t>(selected) < mRows.size();
        // Moving needs a selected row and at least two rows.
        buttons.moveUp = buttons.moveDown = picked && mRows.size() >= 2;
        buttons.add = buttons.volumeSize = mLeftMaxTotalImageSizeMB > 0;
        buttons.edit = buttons.remove = picked;
        // With splitting, Next waits until the rows cover the whole size.
        buttons.next = mLeftMaxTotalImageSizeMB == 0;
    }
    // Every case also needs a usable control path.
    buttons.next = buttons.next && ControlPathUsable();
    return buttons;
}

bool DataFilePlanModel::CheckFreeSpace()
{
    // The checks stop at the first failure, so the later ones show no message.
    return FoldersPresent() && FilePartCountFits() && SpaceSuffices();
}

bool DataFilePlanModel::Next()
{
    QVT_ASSERT(mContext != nullptr);
    SPlan plan;
    // Each failing check has already shown its own message, and the later checks do not run. The
    // replace question comes last, so the user is asked only about a plan that passed everything
    // else.
    if (!FoldersPresent() || !ControlPathUsable() || !FilePartCountFits() || !MakePlan(plan) || !PathsFit(plan) ||
        !SpaceSuffices() || !ConfirmReplace(plan))
        return false;
    Store(plan);
    return true;
}

void DataFilePlanModel::Prior()
{
    QVT_ASSERT(mContext != nullptr);
    (void)SaveToContext();
    // Going back always withdraws consent, so moving forward again must ask again.
    mContext->replaceConsent.clear();
}

bool DataFilePlanModel::SaveToContext()
{
    QVT_ASSERT(mContext != nullptr);
    SPlan plan;
    if (!MakePlan(plan))
        return false;
    Store(plan);
    return true;
}

bool DataFilePlanModel::MakePlan(SPlan& plan) const
{
    const std::optional<std::string> host = ControlHostPath();
    // Without a usable name, or with more rows than kMaxFileParts while splitting, no plan is made
    // and nothing is stored.
    if (!host || HostNameOf(*host).empty() || (Splitting() && mRows.size() > kMaxFileParts))
        return false;
    const auto planned = [](std::string hostPath, uint64_t size, SPlannedFile& file) {
        SContextPath path;
        if (!ContextPathFromHost(hostPath, path))
            return false;
        // storedBytes is the length of the path's stored form, which PathsFit checks against the
        // limits.
        file = SPlannedFile{std::move(hostPath), std::move(path.text), path.stored.size(), size};
        return true;
    };
    if (!planned(*host, 0, plan.control))
        return false;
    const std::string_view folder = HostFolderOf(*host);
    const std::string_view name = HostNameOf(*host);
    if (Splitting()) {
        plan.dataFiles.resize(mRows.size());
        for (size_t i = 0; i < mRows.size(); ++i) {
            // Row i's file is the row's folder plus the control name numbered i.
            if (!planned(mRows[i].folder + DataFileName(name, i), mRows[i].sizeMB * kBytesPerMB, plan.dataFiles[i]))
                return false;
        }
        return true;
    }
    plan.dataFiles.resize(1);
    // Without splitting, the single data file goes into the control file's folder and takes the
    // whole size.
    return planned(std::string(folder) + DataFileName(name, 0), mTotalImageSizeMB * kBytesPerMB, plan.dataFiles[0]);
}

std::vector<const DataFilePlanModel::SPlannedFile*> DataFilePlanModel::WrittenFiles(const SPlan& plan) const
{
    // The control file always comes first; PathsFit relies on this when it skips the first entry.
    std::vector<const SPlannedFile*> files{&plan.control};
    // A memory disk writes no data files, so only its control file is length-checked and offered
    // for replacement.
    if (mContext->contextType != MEM_DISK_IMAGE_CONTEXT) {
        for (const SPlannedFile& file : plan.dataFiles)
            files.push_back(&file);
    }
    return files;
}

bool DataFilePlanModel::FoldersPresent()
{
    if (!ConfirmFolderExists(mSystem, mMessageBoxes, ControlFolder()))
        return false;
    if (!Splitting())
        return true;
    return std::all_of(mRows.begin(), mRows.end(), [this](const SRow& row) {
        return ConfirmFolderExists(mSystem, mMessageBoxes, row.folder);
    });
}

bool DataFilePlanModel::FilePartCountFits()
{
    if (Splitting() && mRows.size() > kMaxFileParts) {
        ShowError(kTooManyFileParts);
        return false;
    }
    return true;
}

bool DataFilePlanModel::PathsFit(const SPlan& plan)
{
    const std::vector<const SPlannedFile*> written = WrittenFiles(plan);
    // A caller limit of 0 means there is no caller limit; kMaxStoredPathBytes applies to every
    // written file.
    const uint32_t callerLimit = mContext->maxControlPathBytes;
    const bool tooLong =
        (callerLimit != 0 && plan.control.storedBytes > callerLimit) ||
        std::any_of(written.begin(), written.end(), [](const SPlannedFile* f) { return f->storedBytes > kMaxStoredPathBytes; });
    if (tooLong) {
        ShowError("镜像文件路径太长，请使用较短的路径");
        return false;
    }
    // Skipping the first entry compares each data file with the control file, not the control file
    // with itself.
    const bool sameFile = std::any_of(written.begin() + 1, written.end(), [&plan](const SPlannedFile* f) {
        return f->contextPath == plan.control.contextPath;
    });
    if (sameFile) {
        ShowError("镜像文件名与数据文件名相同");
        return false;
    }
    return true;
}

bool DataFilePlanModel::SpaceSuffices()
{
    // The MB each volume must take, volumes in order of first appearance.
    struct SVolumeNeed {
        std::string mountPoint;
        uint64_t freeMB;
        uint64_t neededMB;
    };
    std::vector<SVolumeNeed> volumes;
    const auto need = [&](std::string_view folder, uint64_t sizeMB) {
        SContextPath path;
        SVolumeSpace space;
        if (!ContextPathFromHost(folder, path) || !mSystem.VolumeSpace(path.text, space)) {
            ShowError("无法获取" + std::string(folder) + "的剩余空间");
            return false;
        }
        const auto known = std::find_if(volumes.begin(), volumes.end(),
                                        [&space](const SVolumeNeed& v) { return v.mountPoint == space.mountPoint; });
        // Folders on the same volume add up. For example, two 300 MB parts on a volume with 500 MB
        // free make it short, even though each part fits alone.
        if (known != volumes.end())
            known->neededMB += sizeMB;
        else
            volumes.push_back(SVolumeNeed{space.mountPoint, space.freeBytes / kBytesPerMB, sizeMB});
        return true;
    };
    if (Splitting()) {
        for (const SRow& row : mRows) {
            if (!need(row.folder, row.sizeMB))
                return false;
        }
    } else if (!need(ControlFolder(), mTotalImageSizeMB)) {
        return false;
    }

    std::string shortVolumes;
    for (const SVolumeNeed& volume : volumes) {
        if (volume.freeMB >= volume.neededMB)
            continue;
        std::string shown;
        // The mount point is shown as a host path when it converts, and as given otherwise.
        if (!HostPathFromContext(volume.mountPoint, shown))
            shown = volume.mountPoint;
        shortVolumes += (shortVolumes.empty() ? "" : ",") + WithTrailingSlash(shown);
    }
    if (shortVolumes.empty())
        return true;
    // Short space only asks: Yes goes on, and No is the default.
    return mMessageBoxes.MessageBox("存储镜像数据的磁盘" + shortVolumes + "可能空间不够，是否开始写入镜像数据?", "空间不够",
                                    Ui::MB_YESNO | Ui::MB_ICONQUESTION | Ui::MB_DEFBUTTON2) == Ui::IDYES;
}

bool DataFilePlanModel::ConfirmReplace(const SPlan& plan)
{
    std::vector<const SPlannedFile*> existing;
    for (const SPlannedFile* file : WrittenFiles(plan)) {
        // Anything other than a missing path or a regular file, such as a folder, stops the check
        // with an error.
        switch (mSystem.PathKind(file->contextPath)) {
        case EPathKind::Missing:
            break;
        case EPathKind::File:
            existing.push_back(file);
            break;
        default:
            ShowError("文件" + file->hostPath + "不是普通文件");
            return false;
        }
    }
    // Consent is cleared before asking, so a refused question leaves none behind.
    mContext->replaceConsent.clear();
    if (existing.empty())
        return true;
    std::string text = "下列文件已经存在:\n";
    // At most kExistingFilesShown paths are listed; beyond that, a line with the total count is
    // added.
    for (size_t i = 0; i < existing.size() && i < kExistingFilesShown; ++i)
        text += existing[i]->hostPath + '\n';
    if (existing.size() > kExistingFilesShown)
        text += "……(共" + std::to_string(existing.size()) + "项)\n";
    text += "是否覆盖这些文件?";
    if (mMessageBoxes.MessageBox(text, "覆盖确认", Ui::MB_YESNO | Ui::MB_ICONQUESTION | Ui::MB_DEFBUTTON2) != Ui::IDYES)
        return false;
    for (const SPlannedFile* file : existing)
        mContext->replaceConsent.push_back(file->contextPath);
    return true;
}

void DataFilePlanModel::Store(const SPlan& plan)
{
    WizardContext& context = *mContext;
    context.controlFileName = plan.control.contextPath;
    context.FileDevice.filePartCount = static_cast<uint32_t>(plan.dataFiles.size());
    // Slots beyond the plan are reset to empty parts, so rows removed since an earlier store leave
    // nothing behind.
    for (size_t i = 0; i < context.FileDevice.fileParts.size(); ++i) {
        context.FileDevice.fileParts[i] =
            i < plan.dataFiles.size() ? SFilePart{plan.dataFiles[i].contextPath, plan.dataFiles[i].size} : SFilePart{};
    }
}

void DataFilePlanModel::ShowError(const std::string& text)
{
    mMessageBoxes.MessageBox(text, kErrorCaption, Ui::MB_OK | Ui::MB_ICONERROR);
}

} // namespace Qvt
