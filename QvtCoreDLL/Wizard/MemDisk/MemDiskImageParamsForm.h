// The memory-disk wizard's parameter page: the size in MB (cseMemDiskSize),
// format when mounted (ckbIsAutoFormat) and pageable memory
// (ckbIsPageableMemory). Its logic is the MemDiskParamsPresenter.
#pragma once

#include "QvtCoreDLL/Wizard/MemDisk/MemDiskParamsPresenter.h"
#include "QvtCoreDLL/Wizard/Frame/WizardPageForm.h"
#include "QvtCoreDLL/Wizard/Frame/WizardServices.h"

class QCheckBox;
class QSpinBox;

namespace Qvt {

class TfrmMemDiskImageParams final : public TWizardPageForm, public IMemDiskParamsView {
public:
    explicit TfrmMemDiskImageParams(const SWizardServices& services = WizardServices());

    // The page protocol.
    void InitializeThisPage() override;
    void UpdateButtons() override { mPresenter.UpdateButtons(); }

    // IMemDiskParamsView.
    void SetSizeRange(int32_t minimum, int32_t maximum) override;
    void SetSize(int32_t sizeMB) override;
    int32_t Size() const override;
    void SetAutoFormat(bool on) override;
    bool AutoFormat() const override;
    void SetPageableMemory(bool on) override;
    bool PageableMemory() const override;
    void EnableButtons(bool prior, bool next) override;

protected:
    void btnNextClick() override { mPresenter.btnNextClick(); }

private:
    QSpinBox* cseMemDiskSize;
    QCheckBox* ckbIsAutoFormat;
    QCheckBox* ckbIsPageableMemory;
    MemDiskParamsPresenter mPresenter;
};

} // namespace Qvt
