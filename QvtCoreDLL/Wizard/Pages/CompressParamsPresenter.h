// The compression page's logic for new CD images: the compressor and the
// compression level. The compressor box lists "no compression" and then
// the compression factory's compressors in its order; the level box lists
// the five levels and counts only for a real compressor. Defaults: the
// options "DefCompressAlgorithm" and "DefCompressLevel", else ZIP at the
// standard level.
#pragma once

#include <cstdint>

#include "QvtCoreDLL/Wizard/Pages/ChoicePagePresenter.h"

namespace Qvt {

class CompressParamsPresenter final : public CChoicePagePresenter {
public:
    static constexpr uint32_t kHelpTopic = 0x8000000E;

    // The compressor box is the view's choice box, the level box its
    // parameter box.
    CompressParamsPresenter(CWizardPage& page, IChoicePageView& view) : CChoicePagePresenter(page, view) {}

    void InitializeThisPage() override;
    void FillCompressAlgorithms(IIdChoiceBox& box);
    void FillCompressLevels(IIdChoiceBox& box);
    void LoadDefaultParams();
    // Stores the selected compressor and level.
    bool SaveParams() override;
};

} // namespace Qvt
