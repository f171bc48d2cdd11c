// The base of the cipher page and the compression page: a wizard page with
// two labelled choice boxes, the choice (cipher, compressor) and its
// parameter (mode, level), whose entries carry their ids as item data. The
// logic is the page's CChoicePagePresenter; the form shows it and passes on
// the user's picks and clicks.
#pragma once

#include <QString>

#include "QvtCoreDLL/Wizard/Pages/ChoicePagePresenter.h"
#include "QvtCoreDLL/Wizard/Frame/WizardPageForm.h"

class QComboBox;

namespace Qvt {

// A choice box on screen: a read-only combo box and the label that names
// it, enabled and disabled together.
class CComboChoiceBox final : public IIdChoiceBox {
public:
    CComboChoiceBox(QComboBox* box, QLabel* label) : mBox(box), mLabel(label) {}

    void Fill(const std::vector<SIdEntry>& entries) override;
    void Select(int32_t id) override;
    std::optional<int32_t> SelectedId() const override;
    void SetEnabled(bool enabled) override;

    QComboBox* Box() const { return mBox; }

private:
    QComboBox* mBox;
    QLabel* mLabel;
};

class TChoicePageForm : public TWizardPageForm, public IChoicePageView {
public:
    // The object names and captions of a labelled box.
    struct SBoxNames {
        const char* label;
        QString caption;
        const char* box;
    };

    IIdChoiceBox& ChoiceBox() override { return mChoice; }
    IIdChoiceBox& ParameterBox() override { return mParameter; }
    void EnableButtons(bool prior, bool next) override;
    void InitializeThisPage() override;
    void UpdateButtons() override { Presenter().UpdateButtons(); }

protected:
    // The parameter box and its label start disabled, as does Next.
    TChoicePageForm(const char* objectName, const QString& caption, const SWizardServices& services,
                    const SBoxNames& choice, const SBoxNames& parameter);

    virtual CChoicePagePresenter& Presenter() = 0;

    void btnPriorClick() override { Presenter().btnPriorClick(); }
    void btnNextClick() override { Presenter().btnNextClick(); }

private:
    CComboChoiceBox mChoice;
    CComboChoiceBox mParameter;
};

} // namespace Qvt
