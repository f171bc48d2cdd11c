// The file-disk wizard's first page: the disk's size (cseFileDiskSize, in
// MB) and its file system (rgFileSystem). Its logic is the
// FileDiskParamsPresenter.
#pragma once

#include "QvtCoreDLL/Wizard/FileDisk/FileDiskParamsPresenter.h"
#include "QvtCoreDLL/Wizard/Frame/WizardPageForm.h"
#include "QvtCoreDLL/Wizard/Frame/WizardServices.h"

class QButtonGroup;
class QSpinBox;

namespace Qvt {

class TfrmFileDiskImageParams final : public TWizardPageForm, public IFileDiskParamsView {
public:
    explicit TfrmFileDiskImageParams(const SWizardServices& services = WizardServices());

    void InitializeThisPage() override;
    void UpdateButtons() override { mPresenter.UpdateButtons(); }

    // IFileDiskParamsView.
    void ShowSize(uint32_t sizeMB) override;
    uint32_t SizeMB() const override;
    void FocusSize() override;
    void SelectFileSystem(int item) override;
    int SelectedFileSystem() const override;
    void EnableButtons(bool prior, bool next) override;

protected:
    void btnNextClick() override { mPresenter.btnNextClick(); }

private:
    QSpinBox* cseFileDiskSize;
    QGroupBox* rgFileSystem;
    QButtonGroup* mFileSystems;
    FileDiskParamsPresenter mPresenter;
};

} // namespace Qvt
