// TfrmChangeDeviceCount: the dialog in which the user chooses how many
// virtual hard disks and CD-ROM drives the driver presents. It edits and
// checks the two numbers only; the caller sends them to the driver. The
// fields keep the caller's numbers until OK takes the new ones, so Cancel
// and closing leave them as they were.
#pragma once

#include <cstdint>

#include "Platform/Ui/Form.h"

class QLabel;
class QPushButton;
class QSpinBox;

namespace Qvt {

// The most units of both kinds together, and of each.
inline constexpr int kMaxDeviceCount = 26;
inline constexpr char kDeviceCountSumText[] = "硬盘数量与光盘数量之和不能超过";
inline constexpr char kDeviceCountErrorCaption[] = "错误";

class TfrmChangeDeviceCount final : public Ui::TForm {
public:
    explicit TfrmChangeDeviceCount(QWidget* owner = nullptr);

    // The caller's numbers, shown in the spin edits.
    void SetDiskCount(uint32_t count);
    void SetCdromCount(uint32_t count);
    uint32_t DiskCount() const { return mDiskCount; }
    uint32_t CdromCount() const { return mCdromCount; }

    // Shows the dialog modally; true when it ended with OK, the fields then
    // holding the new numbers.
    bool Execute();

private:
    // OK is offered exactly while a number differs from its field.
    void teDeviceCountChange();
    // A sum above the limit is refused with a message and the dialog stays.
    void btnOKButtonClick();

    uint32_t mDiskCount = 0;
    uint32_t mCdromCount = 0;

    QLabel* lblFileDiskCount;
    QSpinBox* seHardDiskCount;
    QLabel* lblFileCdromCount;
    QSpinBox* seCdromCount;
    QPushButton* btnOKButton;
    QPushButton* btnCancelButton;
};

} // namespace Qvt
