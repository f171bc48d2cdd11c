/*
 * Opens a drive's root in the file manager, first checking whether the disk in it has a file
 * system the system does not recognise and no folder under the state root. In that case, if the
 * user agrees, the formatter runs over the drive's volume file through a stream adapter. The code
 * then waits for the folder to appear before it opens the root. The folder and the volume file
 * share one state-root layout keyed by the drive letter. HoldsUnformattedDisk and FormatDrive can
 * also be called on their own. Each failure of FormatDrive is written to the log together with its
 * error pair.
 */
#include "QvtMainUI/DriveFolder.h"

#include <QApplication>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "Base/LastError.h"
#include "Base/SystemErrorText.h"
#include "Base/Win32Error.h"
#include "Platform/Log/SystemLog.h"
#include "Platform/StateRoot/StateRoot.h"
#include "Platform/Text/WindowsPath.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Win32/ShellApi.h"
#include "Platform/Win32/VolumeApi.h"
#include "Shared/Common/QvtFile.h"
#include "Shared/Image/QvtDeviceMountInfo.h"
#include "Shared/Image/QvtDiskFormatter.h"
#include "Shared/Image/QvtStream.h"

namespace Qvt {
namespace {

namespace fs = std::filesystem;

constexpr char kCaption[] = "Ormavel";
constexpr uint64_t kSectorSize = 512;
constexpr uint64_t kMegabyte = 1 << 20;
// How long a formatted disk's folder may take to come.
constexpr auto kFolderPatience = std::chrono::seconds(10);

// The drive view's folder of a drive, and its volume file: the whole disk,
// sector by sector.
std::string FolderPath(char letter)
{
    // Letter 'F' gives "<state root>/drives/F", and its volume file is "<state
    // root>/drives/F.volume".
    return Win32::StateRoot() + "/drives/" + letter;
}

std::string VolumeFilePath(char letter)
{
    return FolderPath(letter) + ".volume";
}

// The disk's bytes in the volume file, as the formatter writes them: a
// file disk's plain sectors.
class CVolumeFileStream final : public CQvtStream {
public:
    // The stream holds a reference to `file`, which must stay open for as long as the stream is
    // used.
    CVolumeFileStream(CFile& file, uint64_t length) : CQvtStream(&mDisk, length), mFile(file) {}

    CErrorState Read(uint32_t length, void* buffer) override
    {
        // The length is checked against the size given at construction before any I/O. The
        // position moves only after a successful transfer, so a failed read or write leaves it
        // where it was.
        if (!FitsLength(length))
            return CErrorState(eQvtError_OutOfRange);
        const CErrorState read = mFile.Read(buffer, Position(), length);
        if (read.IsntError())
            SetPosition(Position() + length);
        return read;
    }
    CErrorState Write(uint32_t length, const void* buffer) override
    {
        if (!FitsLength(length))
            return CErrorState(eQvtError_OutOfRange);
        const CErrorState written = mFile.Write(buffer, Position(), length);
        if (written.IsntError())
            SetPosition(Position() + length);
        return written;
    }
    CErrorState Flush() override { return mFile.Flush(); }

private:
    CQvtFileDiskMountInfo mDisk;
    CFile& mFile;
};

// The FAT kind a disk of `bytes` takes: FAT12 or FAT16 as far as they
// reach, else FAT32.
bool FatKindFor(uint64_t bytes, uint8_t& kind)
{
    for (const uint8_t each : {uint8_t{eQvtFatKind_Fat12OrFat16}, uint8_t{eQvtFatKind_Fat32}}) {
        // Sizes are compared in whole megabytes, rounded down: a disk of 2046.5 MB is tested as
        // 2046. FAT12/16 is tried first, so FAT32 is chosen only when the smaller kind rejects the
        // size. If both reject it, the function returns false.
        if (CQvtDiskFormatter::IsDiskSizeValid(each, bytes / kMegabyte)) {
            kind = each;
            return true;
        }
    }
    return false;
}

// Waits, the window kept painted, for the folder the view mounts once the
// volume file is closed.
bool WaitForFolder(const std::string& folder)
{
    const auto deadline = std::chrono::steady_clock::now() + kFolderPatience;
    for (;;) {
        std::error_code ignored;
        if (fs::is_directory(folder, ignored))
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Only non-user events are processed, so the window repaints while clicks and keys wait.
        // The 20 ms sleep keeps the loop from spinning until the deadline.
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QThread::msleep(20);
    }
}

std::string Question(char letter)
{
    // %c becomes a single character, so the text is never longer than the format string, and this
    // buffer holds it.
    char text[sizeof kUnformattedQuestion + 4];
    std::snprintf(text, sizeof text, kUnformattedQuestion, letter);
    return text;
}

} // namespace

bool HoldsUnformattedDisk(char letter)
{
    const char root[] = {letter, ':', '\\', '\0'};
    // A successful query, or any failure other than an unrecognised volume (no medium, for one),
    // means there is nothing to format.
    if (Win32::GetVolumeInformationA(root, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0) ||
        Win32::GetLastError() != Win32::ERROR_UNRECOGNIZED_VOLUME)
        return false;
    // The volume's record is read when the medium comes: a disk formatted
    // since then has its folder.
    std::error_code ignored;
    return !fs::is_directory(FolderPath(letter), ignored);
}

CErrorState FormatDrive(char letter)
{
    std::string volume;
    CErrorState result = Text::WindowsPathFromHost(VolumeFilePath(letter), volume);
    CFile file;
    if (result.IsntError())
        result = static_cast<const CErrorState&>(file);
    if (result.IsntError())
        result = file.Open(volume.c_str(), 0);
    uint64_t bytes = 0;
    if (result.IsntError())
        result = file.GetSize(&bytes);
    uint8_t kind = 0;
    if (result.IsntError() && !FatKindFor(bytes, kind))
        result = CErrorState(eQvtError_InvalidArgument);
    if (result.IsntError()) {
        CVolumeFileStream stream(file, bytes);
        // The sector count is the size divided by 512, rounded down: a 100 MB file gives 204800
        // sectors.
        result = CQvtDiskFormatter::Format(&stream, kind, bytes / kSectorSize, CQvtDiskFormatter::kVolumeName);
        if (result.IsntError())
            result = stream.Flush();
    }
    // A file that was opened is closed on every path. A close error is kept only when nothing
    // failed earlier, so the first error is the one returned and logged.
    if (file.IsOpened()) {
        const CErrorState closed = file.Close();
        if (result.IsntError())
            result = closed;
    }
    if (result.IsError())
        Log::LogLine(Log::ELevel::Error, "formatting drive %c: through %s: %s", letter, VolumeFilePath(letter).c_str(),
                     ErrorPairLogText(result.ErrorCode(), result.SystemError()).c_str());
    else
        Log::LogLine(Log::ELevel::Info, "drive %c formatted FAT through %s", letter, VolumeFilePath(letter).c_str());
    return result;
}

void OpenDriveFolder(QWidget* owner, const std::string& rootPath)
{
    // An empty root gives no letter. That skips the unformatted-disk check and goes straight to
    // the shell call.
    const char letter = rootPath.empty() ? '\0' : rootPath.front();
    if (letter != '\0' && HoldsUnformattedDisk(letter)) {
        Log::LogLine(Log::ELevel::Warning, "drive %c: the disk holds no file system the folder can read: no %s",
                     letter, FolderPath(letter).c_str());
        if (Ui::MessageBox(owner, Question(letter), kCaption, Ui::MB_YESNO | Ui::MB_ICONWARNING) != Ui::IDYES)
            return;
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const CErrorState formatted = FormatDrive(letter);
        // The wait runs only after a successful format, and the wait cursor is restored before any
        // message box appears.
        const bool folder = formatted.IsntError() && WaitForFolder(FolderPath(letter));
        QApplication::restoreOverrideCursor();
        if (formatted.IsError()) {
            Ui::MessageBox(owner, std::string(kFormatFailedText) + "\n" +
                                      ErrorPairText(formatted.ErrorCode(), formatted.SystemError()),
                           kCaption, Ui::MB_OK | Ui::MB_ICONERROR);
            return;
        }
        Ui::MessageBox(owner, kFormattedText, kCaption, Ui::MB_OK | Ui::MB_ICONINFORMATION);
        // If the folder does not appear within the wait, the root is not opened, even though the
        // success message has been shown.
        if (!folder)
            return;
    }
    // The root alone, as one argument to the desktop's file manager.
    Win32::ShellExecuteA(nullptr, "open", rootPath.c_str(), nullptr, nullptr, Win32::SW_SHOWNORMAL);
}

} // namespace Qvt
