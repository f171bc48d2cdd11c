/*
 * Builds two read-only property sheets and hooks them into the Win32 shell layer.
 * MakeDrivePropertiesWindow asks GetVolumeInformationA for the root's label, file system and
 * serial number. MakeOpticalDriveWindow opens the raw drive and sends INQUIRY, then REPORT KEY,
 * through SCSI pass-through. Both fill a CSheet, which adds value rows or a failure line and
 * finishes with a close button; the caller receives the unshown window, which deletes itself when
 * closed. InstallDrivePropertiesHandler registers handlers that build and raise these sheets only
 * on the user-interface thread.
 */
#include "Platform/Ui/DriveProperties.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <array>
#include <cstddef>
#include <cstring>

#include "Base/LastError.h"
#include "Base/ScsiPassThrough.h"
#include "Base/Win32Error.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Ui/Form.h"
#include "Platform/Ui/UiApplication.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/ShareAccess.h"
#include "Platform/Win32/ShellApi.h"
#include "Platform/Win32/SystemLibrary.h"
#include "Platform/Win32/VolumeApi.h"

namespace Qvt::Ui {
namespace {

QString DisplayText(const std::string& bytes)
{
    std::string utf8;
    // A failed conversion is ignored, and whatever text it produced is shown.
    IgnoreError(Text::Utf8FromCp936ForDisplay(bytes, utf8), "only shown; it fails only when memory runs out");
    return QString::fromStdString(utf8);
}

QString VolumeFailureText(Win32::DWORD error)
{
    switch (error) {
    case Win32::ERROR_NOT_READY:
        return QStringLiteral("驱动器中没有介质。");
    case Win32::ERROR_UNRECOGNIZED_VOLUME:
        return QStringLiteral("介质的文件系统无法识别。");
    default:
        return QStringLiteral("无法读取驱动器的卷信息。");
    }
}

// "X:\" with a letter; only drive roots have a sheet here.
bool IsDriveRoot(const std::string& file)
{
    // "C:\" passes; "C:", "C:\dir" and "1:\" do not.
    return file.size() == 3 && ((file[0] >= 'A' && file[0] <= 'Z') || (file[0] >= 'a' && file[0] <= 'z')) &&
           file[1] == ':' && file[2] == '\\';
}

// One SCSI command to the drive with its answer read into `data`; false
// when the drive could not be asked or refused the command. A unit
// attention (a drive that just came) is answered by asking again.
struct SPassThrough {
    // The pass-through header comes first; the sense and data offsets set below are measured from
    // the start of this one buffer, which is sent and received whole.
    Nt::SCSI_PASS_THROUGH pass;
    uint8_t sense[32];
    uint8_t data[96];
};

bool AskDrive(Win32::HANDLE drive, const std::array<uint8_t, 12>& cdb, uint32_t length, uint8_t* data)
{
    SPassThrough request{};
    request.pass.Length = sizeof request.pass;
    // An opcode below 0x20 takes a 6-byte command: INQUIRY (0x12) gives 6, REPORT KEY (0xA4) gives
    // 12.
    request.pass.CdbLength = static_cast<uint8_t>(cdb[0] < 0x20 ? 6 : 12);
    request.pass.SenseInfoLength = sizeof request.sense;
    request.pass.DataIn = Nt::SCSI_IOCTL_DATA_IN;
    request.pass.DataTransferLength = length;
    request.pass.TimeOutValue = 10;
    request.pass.DataBufferOffset = offsetof(SPassThrough, data);
    request.pass.SenseInfoOffset = offsetof(SPassThrough, sense);
    std::memcpy(request.pass.Cdb, cdb.data(), cdb.size());
    constexpr uint8_t kUnitAttention = 6;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Each attempt starts from a fresh copy of the request, so sense bytes from a unit
        // attention do not carry into the retry.
        SPassThrough answer = request;
        Win32::DWORD returned = 0;
        if (!Win32::DeviceIoControl(drive, Nt::IOCTL_SCSI_PASS_THROUGH, &answer, sizeof answer, &answer,
                                    sizeof answer, &returned, nullptr))
            return false;
        if (answer.pass.ScsiStatus == 0) {
            // Copies `length` bytes out of the 96-byte data area; the callers pass 36 and 8.
            std::memcpy(data, answer.data, length);
            return true;
        }
        // The sense key is the low nibble of byte 2 in fixed-format sense data. Any key other than
        // unit attention fails at once, and two unit attentions in a row end in the false below.
        if ((answer.sense[2] & 0x0F) != kUnitAttention)
            return false;
    }
    return false;
}

QString Trimmed(const uint8_t* bytes, size_t size)
{
    return QString::fromLatin1(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size)).trimmed();
}

// The region a region mask allows (a clear bit), or none for a mask that
// allows every region or several.
QString RegionText(uint8_t mask)
{
    // Mask 0xFD clears only bit 1, giving region 2; 0xFF clears none, and 0xFC clears two; both of
    // these give "未设置".
    int region = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if ((mask & (1 << bit)) == 0) {
            if (region != 0)
                return QStringLiteral("未设置");
            region = bit + 1;
        }
    }
    return region == 0 ? QStringLiteral("未设置") : QStringLiteral("区域 %1").arg(region);
}

// A sheet: a window that frees itself when closed, its rows of values (or
// the line of why there are none) above a close button.
class CSheet {
public:
    CSheet(QWidget* owner, const char* name, const QString& title) : mWindow(new QDialog(owner))
    {
        mWindow->setObjectName(QString::fromLatin1(name));
        mWindow->setAttribute(Qt::WA_DeleteOnClose);
        mWindow->setFont(FormFont());
        mWindow->setWindowTitle(title);
        mLayout = new QVBoxLayout(mWindow);
    }

    // A row: its caption, and its value in a label named `name`.
    void AddRow(const char* caption, const QString& text, const char* name)
    {
        // The form layout is created on the first row, so a sheet that has only a failure line has
        // none.
        if (mForm == nullptr) {
            mForm = new QFormLayout;
            mLayout->addLayout(mForm);
        }
        auto* value = new QLabel(text, mWindow);
        value->setObjectName(QString::fromLatin1(name));
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        mForm->addRow(QString::fromUtf8(caption), value);
    }

    void AddFailure(const QString& text, const char* name)
    {
        auto* failure = new QLabel(text, mWindow);
        failure->setObjectName(QString::fromLatin1(name));
        mLayout->addWidget(failure);
    }

    QWidget* Finish()
    {
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, mWindow);
        buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("关闭"));
        buttons->button(QDialogButtonBox::Close)->setObjectName(QStringLiteral("btnClose"));
        // Close emits rejected, and reject closes the dialog, which WA_DeleteOnClose then frees.
        QObject::connect(buttons, &QDialogButtonBox::rejected, mWindow, &QDialog::reject);
        mLayout->addWidget(buttons);
        return mWindow;
    }

private:
    QDialog* mWindow;
    QVBoxLayout* mLayout;
    QFormLayout* mForm = nullptr;
};

// A sheet shows modeless, in front.
void ShowRaised(QWidget* window)
{
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

QWidget* MakeOpticalDriveWindow(QWidget* owner, char letter)
{
    CSheet sheet(owner, "frmOpticalDrive", QStringLiteral("%1: 属性").arg(QLatin1Char(letter)));
    // The device path "\\.\X:" opens the drive itself rather than a file on it.
    const std::string name = std::string("\\\\.\\") + letter + ":";
    const Win32::HANDLE drive = Win32::CreateFileA(name.c_str(), Win32::GENERIC_READ | Win32::GENERIC_WRITE,
                                                   Win32::FILE_SHARE_READ | Win32::FILE_SHARE_WRITE, nullptr,
                                                   Win32::OPEN_EXISTING, 0, nullptr);
    uint8_t inquiry[36] = {};
    uint8_t rpc[8] = {};
    // Standard INQUIRY data: vendor in bytes 8–15, product in 16–31, revision in 32–35, all padded
    // with spaces and trimmed below.
    const bool identified = drive != Win32::INVALID_HANDLE_VALUE &&
                            AskDrive(drive, {0x12, 0, 0, 0, sizeof inquiry, 0}, sizeof inquiry, inquiry);
    // REPORT KEY, key format 8: the drive's region state.
    const bool regioned = identified && AskDrive(drive, {0xA4, 0, 0, 0, 0, 0, 0, 0, 0, sizeof rpc, 0x08, 0},
                                                 sizeof rpc, rpc);
    // Closed before any widget is built; both answers have already been copied into local arrays.
    if (drive != Win32::INVALID_HANDLE_VALUE)
        Win32::CloseHandle(drive);
    if (!identified) {
        sheet.AddFailure(QStringLiteral("无法读取驱动器的设备信息。"), "lbDeviceFailure");
        return sheet.Finish();
    }
    sheet.AddRow("设备:", Trimmed(inquiry + 8, 8) + QLatin1Char(' ') + Trimmed(inquiry + 16, 16), "lbDevice");
    sheet.AddRow("版本:", Trimmed(inquiry + 32, 4), "lbRevision");
    // In the RPC state answer, byte 5 is the region mask and the low three bits of byte 4 are the
    // user changes left.
    sheet.AddRow("DVD 区域:", regioned ? RegionText(rpc[5]) : QStringLiteral("驱动器不支持区域设置"), "lbRegion");
    if (regioned)
        sheet.AddRow("剩余更改次数:", QString::number(rpc[4] & 0x07), "lbRegionChanges");
    return sheet.Finish();
}

QWidget* MakeDrivePropertiesWindow(QWidget* owner, const std::string& root)
{
    CSheet sheet(owner, "frmDriveProperties", DisplayText(root) + QStringLiteral(" 属性"));
    std::array<char, 261> label{};
    std::array<char, 261> fileSystem{};
    Win32::DWORD serial = 0;
    // The buffer sizes are passed along with the buffers, so the call writes no more than 261
    // bytes into each.
    if (!Win32::GetVolumeInformationA(root.c_str(), label.data(), label.size(), &serial, nullptr, nullptr,
                                      fileSystem.data(), fileSystem.size())) {
        sheet.AddFailure(VolumeFailureText(Win32::GetLastError()), "lbVolumeFailure");
        return sheet.Finish();
    }
    sheet.AddRow("卷标:", DisplayText(label.data()), "lbVolumeLabel");
    sheet.AddRow("文件系统:", QString::fromLatin1(fileSystem.data()), "lbFileSystem");
    // Serial 0x1234ABCD is shown as "1234-ABCD": the high and low 16 bits, each zero-padded to
    // four hex digits.
    sheet.AddRow("序列号:",
                 QStringLiteral("%1-%2")
                     .arg(serial >> 16, 4, 16, QLatin1Char('0'))
                     .arg(serial & 0xFFFF, 4, 16, QLatin1Char('0'))
                     .toUpper(),
                 "lbSerialNumber");
    return sheet.Finish();
}

void InstallDrivePropertiesHandler()
{
    Win32::SetShellPropertiesHandler([](Win32::HWND, const std::string& file) {
        // Non-root files, and calls from any other thread, answer false and build nothing.
        if (!IsDriveRoot(file) || !IsUiThread())
            return false;
        ShowRaised(MakeDrivePropertiesWindow(nullptr, file));
        return true;
    });
    Win32::SetDvdLauncherHandler([](Win32::HWND, char letter) {
        // Off the user-interface thread the request is dropped without showing anything.
        if (IsUiThread())
            ShowRaised(MakeOpticalDriveWindow(nullptr, letter));
    });
}

} // namespace Qvt::Ui
