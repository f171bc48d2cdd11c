#include "QvtCoreDLL/Wizard/FileDisk/FileDiskImageParamsForm.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>

namespace Qvt {
namespace {

constexpr const char* kFileDiskImageParamsDescription =
    "请设置文件硬盘的参数.\n关于文件硬盘大小与文件系统的特性与限制，请查阅帮助信息.\n\n"
    "设置完毕继续向导，请单击下一步按钮.\n更改已设置参数，请单击上一步按钮.\n取消设置并退出向导，请单击取消按钮.";

constexpr const char* kFileSystemTexts[] = {"FAT12文件系统", "FAT16文件系统", "FAT32文件系统",
                                            "其它文件系统(不自动格式化)"};

// The size box keeps whatever the user typed until Next judges it, as the
// class library's spin edit did: Qt's spin box would put its last valid
// value back when the focus leaves it, so that 0, an emptied box or letters
// went on silently as the size shown before. A text that is no whole
// number in the box's range counts as 0 MB, which Next refuses.
class CSizeSpinBox final : public QSpinBox {
public:
    explicit CSizeSpinBox(QWidget* parent) : QSpinBox(parent) { setRange(0, kMaxSize); }

protected:
    QValidator::State validate(QString&, int&) const override { return QValidator::Acceptable; }
    // The arrows keep to 1 MB and up; only a typed text reaches 0.
    StepEnabled stepEnabled() const override
    {
        StepEnabled steps = QSpinBox::stepEnabled();
        if (value() <= static_cast<int>(FileDiskParamsPresenter::kMinSizeMB))
            steps &= ~StepDownEnabled;
        return steps;
    }
    int valueFromText(const QString& text) const override
    {
        bool whole = false;
        const qlonglong size = text.trimmed().toLongLong(&whole);
        return whole && size >= 0 && size <= kMaxSize ? static_cast<int>(size) : 0;
    }

private:
    static constexpr int kMaxSize = static_cast<int>(FileDiskParamsPresenter::kMaxSizeMB);
};

} // namespace

TfrmFileDiskImageParams::TfrmFileDiskImageParams(const SWizardServices& services)
    : TWizardPageForm("frmFileDiskImageParams", QStringLiteral("设置文件硬盘参数"), services),
      mPresenter(*this, *this, services.messageBoxes)
{
    SetDescription(QString::fromUtf8(kFileDiskImageParamsDescription));
    SetHelpTopic(FileDiskParamsPresenter::kHelpTopic);
    const QRect area = kControlArea;

    auto* sizeLabel = NewLabel(this, "Label1", QStringLiteral("文件硬盘大小:"), QRect(area.x() + 8, area.y() + 10, 96, 20));
    cseFileDiskSize = new CSizeSpinBox(this);
    cseFileDiskSize->setObjectName(QStringLiteral("cseFileDiskSize"));
    cseFileDiskSize->setGeometry(area.x() + 108, area.y() + 8, 120, 24);
    cseFileDiskSize->setValue(100);
    sizeLabel->setBuddy(cseFileDiskSize);
    (void)NewLabel(this, "Label2", QStringLiteral("MB"), QRect(area.x() + 234, area.y() + 10, 40, 20));

    rgFileSystem = new QGroupBox(QStringLiteral("文件系统选择"), this);
    rgFileSystem->setObjectName(QStringLiteral("rgFileSystem"));
    rgFileSystem->setGeometry(area.x(), area.y() + 44, area.width(), 100);
    mFileSystems = new QButtonGroup(this);
    for (int item = 0; item < 4; ++item) {
        auto* button = new QRadioButton(QString::fromUtf8(kFileSystemTexts[item]), rgFileSystem);
        button->setObjectName(QStringLiteral("rgFileSystem%1").arg(item));
        button->setGeometry(16 + (item / 2) * 190, 26 + (item % 2) * 32, 186, 24);
        mFileSystems->addButton(button, item);
    }

    // The choice follows the size only as the user edits it; ShowSize sets
    // it silently, so what the context stores wins.
    QObject::connect(cseFileDiskSize, &QSpinBox::valueChanged, this, [this] { mPresenter.SizeEdited(); });
    QObject::connect(mFileSystems, &QButtonGroup::idToggled, this, [this] { UpdateButtons(); });
    btnNext->setEnabled(false);
}

void TfrmFileDiskImageParams::InitializeThisPage()
{
    TWizardPageForm::InitializeThisPage();
    mPresenter.InitializeThisPage();
}

void TfrmFileDiskImageParams::ShowSize(uint32_t sizeMB)
{
    const QSignalBlocker silent(cseFileDiskSize);
    cseFileDiskSize->setValue(static_cast<int>(sizeMB));
}

uint32_t TfrmFileDiskImageParams::SizeMB() const
{
    // The text as it stands: the box takes a typed text into its value only
    // as it goes.
    bool whole = false;
    const qlonglong size = cseFileDiskSize->text().trimmed().toLongLong(&whole);
    return whole && size >= 0 && size <= FileDiskParamsPresenter::kMaxSizeMB ? static_cast<uint32_t>(size) : 0;
}

void TfrmFileDiskImageParams::FocusSize()
{
    cseFileDiskSize->setFocus(Qt::OtherFocusReason);
    cseFileDiskSize->selectAll();
}

void TfrmFileDiskImageParams::SelectFileSystem(int item)
{
    if (QAbstractButton* button = mFileSystems->button(item)) {
        button->setChecked(true);
        return;
    }
    mFileSystems->setExclusive(false);
    for (QAbstractButton* button : mFileSystems->buttons())
        button->setChecked(false);
    mFileSystems->setExclusive(true);
}

int TfrmFileDiskImageParams::SelectedFileSystem() const
{
    return mFileSystems->checkedId();
}

void TfrmFileDiskImageParams::EnableButtons(bool prior, bool next)
{
    btnPrior->setEnabled(prior);
    btnNext->setEnabled(next);
}

} // namespace Qvt
