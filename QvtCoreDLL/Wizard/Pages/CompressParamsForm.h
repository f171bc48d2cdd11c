// The compression page of the CD-image wizards: the compressor and the
// level, cbbCompressAlgorithm and cbbCompressLevel. Its logic is the
// CompressParamsPresenter.
#pragma once

#include "QvtCoreDLL/Wizard/Pages/ChoicePageForm.h"
#include "QvtCoreDLL/Wizard/Pages/CompressParamsPresenter.h"
#include "QvtCoreDLL/Wizard/Frame/WizardServices.h"

namespace Qvt {

class TfrmCompressParams final : public TChoicePageForm {
public:
    explicit TfrmCompressParams(const SWizardServices& services = WizardServices());

protected:
    CompressParamsPresenter& Presenter() override { return mPresenter; }

private:
    CompressParamsPresenter mPresenter;
};

} // namespace Qvt
