#include "Platform/Ui/DriveProperties.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <array>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Ui/Form.h"
#include "Platform/Ui/UiApplication.h"
#include "Platform/Win32/ShellApi.h"
#include "Platform/Win32/VolumeApi.h"

namespace Qvt::Ui {
namespace {

QString DisplayText(const std::string& bytes)
{
    std::string utf8;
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
    return file.size() == 3 && ((file[0] >= 'A' && file[0] <= 'Z') || (file[0] >= 'a' && file[0] <= 'z')) &&
           file[1] == ':' && file[2] == '\\';
}

} // namespace

QWidget* MakeDrivePropertiesWindow(QWidget* owner, const std::string& root)
{
    auto* window = new QDialog(owner);
    window->setObjectName(QStringLiteral("frmDriveProperties"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setFont(FormFont());
    window->setWindowTitle(DisplayText(root) + QStringLiteral(" 属性"));

    auto* layout = new QVBoxLayout(window);
    std::array<char, 261> label{};
    std::array<char, 261> fileSystem{};
    Win32::DWORD serial = 0;
    if (Win32::GetVolumeInformationA(root.c_str(), label.data(), label.size(), &serial, nullptr, nullptr,
                                     fileSystem.data(), fileSystem.size())) {
        auto* form = new QFormLayout;
        const auto add = [window, form](const char* caption, const QString& text, const char* name) {
            auto* value = new QLabel(text, window);
            value->setObjectName(QString::fromLatin1(name));
            value->setTextInteractionFlags(Qt::TextSelectableByMouse);
            form->addRow(QString::fromUtf8(caption), value);
        };
        add("卷标:", DisplayText(label.data()), "lbVolumeLabel");
        add("文件系统:", QString::fromLatin1(fileSystem.data()), "lbFileSystem");
        add("序列号:",
            QStringLiteral("%1-%2")
                .arg(serial >> 16, 4, 16, QLatin1Char('0'))
                .arg(serial & 0xFFFF, 4, 16, QLatin1Char('0'))
                .toUpper(),
            "lbSerialNumber");
        layout->addLayout(form);
    } else {
        auto* failure = new QLabel(VolumeFailureText(Win32::GetLastError()), window);
        failure->setObjectName(QStringLiteral("lbVolumeFailure"));
        layout->addWidget(failure);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, window);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("关闭"));
    buttons->button(QDialogButtonBox::Close)->setObjectName(QStringLiteral("btnClose"));
    QObject::connect(buttons, &QDialogButtonBox::rejected, window, &QDialog::reject);
    layout->addWidget(buttons);
    return window;
}

void InstallDrivePropertiesHandler()
{
    Win32::SetShellPropertiesHandler([](Win32::HWND, const std::string& file) {
        if (!IsDriveRoot(file) || !IsUiThread())
            return false;
        QWidget* window = MakeDrivePropertiesWindow(nullptr, file);
        window->show();
        window->raise();
        window->activateWindow();
        return true;
    });
}

} // namespace Qvt::Ui
