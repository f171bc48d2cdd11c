/*
 * Builds the memory-disk parameter page: a size spin box with its label and an MB unit, and the
 * two check boxes, placed by fixed offsets inside the wizard's control area. Each
 * IMemDiskParamsView method reads or writes one control. The presenter holds this page both as its
 * wizard page and as its view, decides what the controls hold, and acts on Next.
 */
#include "QvtCoreDLL/Wizard/MemDisk/MemDiskImageParamsForm.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

namespace Qvt {
namespace {

constexpr const char* kMemDiskImageParamsDescription =
    "请设置内存硬盘的参数.\n关于内存硬盘的特性与限制，请查阅帮助信息.\n\n"
    "设置完毕继续向导，请单击下一步按钮.\n更改已设置参数，请单击上一步按钮.\n取消设置并退出向导，请单击取消按钮.";


} // namespace

// The presenter's constructor only stores references, and it reads no control until
// InitializeThisPage, so the controls can still be created below.
TfrmMemDiskImageParams::TfrmMemDiskImageParams(const SWizardServices& services)
    : TWizardPageForm("frmMemDiskImageParams", QStringLiteral("设置内存硬盘参数"), services),
      mPresenter(*this, *this, services.systemInfo, services.messageBoxes)
{
    SetDescription(QString::fromUtf8(kMemDiskImageParamsDescription));
    SetHelpTopic(MemDiskParamsPresenter::kHelpTopic);

    // Rows start 16 pixels in from the control area's top-left corner, and each control on the
    // size row sits 8 pixels right of the one before it.
    const QRect area = kControlArea;
    const int left = area.x() + 16;
    int y = area.y() + 16;
    auto* sizeLabel =
        NewLabel(this, "lblMemDiskSize", QStringLiteral("内存硬盘大小:"), QRect(left, y, 96, kWizardRowHeight));
    cseMemDiskSize = new QSpinBox(this);
    cseMemDiskSize->setObjectName(QStringLiteral("cseMemDiskSize"));
    cseMemDiskSize->setGeometry(sizeLabel->geometry().right() + 8, y, 96, kWizardRowHeight);
    // A one-value range until the presenter's InitializeThisPage sets 1 up to the maximum derived
    // from the machine's memory.
    cseMemDiskSize->setRange(1, 1);
    sizeLabel->setBuddy(cseMemDiskSize);
    const int unitLeft = cseMemDiskSize->geometry().right() + 8;
    (void)NewLabel(this, "lblMB", QStringLiteral("MB"), QRect(unitLeft, y, 32, kWizardRowHeight));

    // The check boxes begin 44 pixels below the size row and sit 32 pixels apart, each reaching to
    // 16 pixels short of the area's right edge.
    y += 44;
    ckbIsAutoFormat = new QCheckBox(QStringLiteral("装载镜像后立即格式化"), this);
    ckbIsAutoFormat->setObjectName(QStringLiteral("ckbIsAutoFormat"));
    ckbIsAutoFormat->setGeometry(left, y, area.right() - 16 - left, kWizardRowHeight);
    y += 32;
    ckbIsPageableMemory = new QCheckBox(QStringLiteral("使用可分页内存"), this);
    ckbIsPageableMemory->setObjectName(QStringLiteral("ckbIsPageableMemory"));
    ckbIsPageableMemory->setGeometry(left, y, area.right() - 16 - left, kWizardRowHeight);
}

void TfrmMemDiskImageParams::InitializeThisPage()
{
    TWizardPageForm::InitializeThisPage();
    mPresenter.InitializeThisPage();
}

void TfrmMemDiskImageParams::SetSizeRange(int32_t minimum, int32_t maximum)
{
    cseMemDiskSize->setRange(minimum, maximum);
}

void TfrmMemDiskImageParams::SetSize(int32_t sizeMB)
{
    cseMemDiskSize->setValue(sizeMB);
}

int32_t TfrmMemDiskImageParams::Size() const
{
    // What is typed counts, also before the box took it in.
    cseMemDiskSize->interpretText();
    return cseMemDiskSize->value();
}

void TfrmMemDiskImageParams::SetAutoFormat(bool on)
{
    ckbIsAutoFormat->setChecked(on);
}

bool TfrmMemDiskImageParams::AutoFormat() const
{
    return ckbIsAutoFormat->isChecked();
}

void TfrmMemDiskImageParams::SetPageableMemory(bool on)
{
    ckbIsPageableMemory->setChecked(on);
}

bool TfrmMemDiskImageParams::PageableMemory() const
{
    return ckbIsPageableMemory->isChecked();
}

void TfrmMemDiskImageParams::EnableButtons(bool prior, bool next)
{
    // Prior and Next belong to the base page form; the presenter enables each by whether a page
    // lies before or after this one.
    btnPrior->setEnabled(prior);
    btnNext->setEnabled(next);
}

} // namespace Qvt
