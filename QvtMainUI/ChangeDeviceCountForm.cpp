/*
 * Runs the device-count dialog: the setters store the caller's counts and show them, each spin
 * change re-checks whether OK is offered, and OK checks the sum before committing the edits to the
 * fields and ending with mrOk, which Execute compares ShowModal's answer with. The counts should
 * be set before Execute, so that OK starts disabled and Cancel leaves the caller's numbers.
 */
#include "QvtMainUI/ChangeDeviceCountForm.h"

#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>
#include <string>

#include "Platform/Ui/ExceptionBox.h"
#include "Platform/Ui/MessageBox.h"

namespace Qvt {
namespace {

// Fixed client size handed to TForm.
constexpr int kWidth = 290;
constexpr int kHeight = 127;

using Ui::Place;

// Each edit accepts 0 to kMaxDeviceCount (26) on its own; the sum is checked only when OK is
// clicked.
QSpinBox* MakeCountEdit(QWidget* parent, const char* name, int y)
{
    auto* edit = Place(new QSpinBox(parent), name, 176, y, 96, 22);
    edit->setRange(0, kMaxDeviceCount);
    // Typing changes the value at once, so OK follows each key.
    edit->setKeyboardTracking(true);
    return edit;
}

// Clamps a stored count to the edit's range: 40 is shown as 26, and since 26 differs from the
// stored 40, OK is then offered at once.
int Shown(uint32_t count)
{
    return static_cast<int>(std::min<uint32_t>(count, kMaxDeviceCount));
}

} // namespace

TfrmChangeDeviceCount::TfrmChangeDeviceCount(QWidget* owner)
    : Ui::TForm(owner, "frmChangeDeviceCount", kWidth, kHeight)
{
    setWindowTitle(QStringLiteral("改变设备数目"));
    lblFileDiskCount =
        Place(new QLabel(QStringLiteral("虚拟Ormadrive数目:"), this), "lblFileDiskCount", 16, 18, 152, 21);
    seHardDiskCount = MakeCountEdit(this, "seHardDiskCount", 17);
    lblFileDiskCount->setBuddy(seHardDiskCount);
    lblFileCdromCount =
        Place(new QLabel(QStringLiteral("虚拟Ormadisc数目:"), this), "lblFileCdromCount", 16, 52, 152, 21);
    seCdromCount = MakeCountEdit(this, "seCdromCount", 51);
    lblFileCdromCount->setBuddy(seCdromCount);

    btnOKButton = Place(new QPushButton(QStringLiteral("确定(&K)"), this), "btnOKButton", 104, 90, 80, 25);
    // Disabled until an edit differs from the stored counts.
    btnOKButton->setEnabled(false);
    SetDefaultButton(btnOKButton);
    btnCancelButton = Place(new QPushButton(QStringLiteral("取消(&C)"), this), "btnCancelButton", 192, 90, 80, 25);
    // Cancel ends with mrCancel and never touches mDiskCount or mCdromCount.
    SetButtonResult(btnCancelButton, Ui::mrCancel);
    SetCancelButton(btnCancelButton);

    // Every value change, typed or set, re-evaluates whether OK is offered.
    for (QSpinBox* edit : {seHardDiskCount, seCdromCount})
        QObject::connect(edit, &QSpinBox::valueChanged, this, Ui::Guarded([this](int) { teDeviceCountChange(); }));
    QObject::connect(btnOKButton, &QPushButton::clicked, this, Ui::Guarded([this](bool) { btnOKButtonClick(); }));
}

void TfrmChangeDeviceCount::SetDiskCount(uint32_t count)
{
    // Stored before setValue, so the check that its valueChanged signal runs already compares
    // against the new count.
    mDiskCount = count;
    seHardDiskCount->setValue(Shown(count));
    // setValue emits nothing when the value does not change (0 over the initial 0), so the check
    // runs here too.
    teDeviceCountChange();
}

void TfrmChangeDeviceCount::SetCdromCount(uint32_t count)
{
    mCdromCount = count;
    seCdromCount->setValue(Shown(count));
    teDeviceCountChange();
}

bool TfrmChangeDeviceCount::Execute()
{
    return ShowModal() == Ui::mrOk;
}

void TfrmChangeDeviceCount::teDeviceCountChange()
{
    // Compared as uint32_t so a stored count above 26 never equals the clamped edit.
    btnOKButton->setEnabled(static_cast<uint32_t>(seHardDiskCount->value()) != mDiskCount ||
                            static_cast<uint32_t>(seCdromCount->value()) != mCdromCount);
}

void TfrmChangeDeviceCount::btnOKButtonClick()
{
    const int disks = seHardDiskCount->value();
    const int cdroms = seCdromCount->value();
    // For example 20 disks and 10 CD-ROMs make 30 > 26: the message ends in "26", the dialog stays
    // open and the fields keep their numbers.
    if (disks + cdroms > kMaxDeviceCount) {
        Ui::MessageBox(this, kDeviceCountSumText + std::to_string(kMaxDeviceCount), kDeviceCountErrorCaption,
                       Ui::MB_OK | Ui::MB_ICONERROR);
        return;
    }
    // The fields change only after the sum passes.
    mDiskCount = static_cast<uint32_t>(disks);
    mCdromCount = static_cast<uint32_t>(cdroms);
    SetModalResult(Ui::mrOk);
}

} // namespace Qvt
