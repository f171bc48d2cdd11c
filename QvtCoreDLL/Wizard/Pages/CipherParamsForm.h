// The cipher page: the block cipher and the chaining mode of a new image,
// cbbCipherAlgorithm and cbbCipherMode. Its logic is the
// CipherParamsPresenter.
#pragma once

#include "QvtCoreDLL/Wizard/Pages/ChoicePageForm.h"
#include "QvtCoreDLL/Wizard/Pages/CipherParamsPresenter.h"
#include "QvtCoreDLL/Wizard/Pages/PkiPageAccess.h"
#include "QvtCoreDLL/Wizard/Frame/WizardServices.h"

namespace Qvt {

class TfrmCipherParams final : public TChoicePageForm {
public:
    explicit TfrmCipherParams(const SWizardServices& services = WizardServices(),
                              IPkiPageAccess& pki = HalvornPkiPageAccess());

protected:
    CipherParamsPresenter& Presenter() override { return mPresenter; }

private:
    CipherParamsPresenter mPresenter;
};

} // namespace Qvt
