// What the cipher page and the compression page share: a choice box (the
// cipher, the compressor) whose id 0 means "none", and a parameter box (the
// mode, the level) that counts only for a real choice. Both boxes show what
// the context stores, or, while it stores no choice (id 0, as a new context
// starts), the user's default options; Next waits for "none" or a choice
// with its parameter; the selection is stored by id.
#pragma once

#include <cstdint>

#include "QvtCoreDLL/Wizard/Pages/IdChoiceBox.h"

namespace Qvt {

class CWizardPage;

// The page on screen, or a headless page in tests.
class IChoicePageView {
public:
    virtual ~IChoicePageView() = default;
    virtual IIdChoiceBox& ChoiceBox() = 0;
    virtual IIdChoiceBox& ParameterBox() = 0;
    virtual void EnableButtons(bool prior, bool next) = 0;
};

class CChoicePagePresenter {
public:
    virtual ~CChoicePagePresenter() = default;
    CChoicePagePresenter(const CChoicePagePresenter&) = delete;
    CChoicePagePresenter& operator=(const CChoicePagePresenter&) = delete;

    // Fills both boxes and selects what the context stores or the defaults
    // (the page runs the base behaviour first).
    virtual void InitializeThisPage() = 0;
    // Stores the selection into the context; false when it is not complete.
    virtual bool SaveParams() = 0;

    // The parameter box (and its label) enabled exactly for a real choice;
    // Prior where a page lies before; Next when the selection is complete
    // and a page lies after.
    void UpdateButtons();
    // Either box changed by the user.
    void SelectionChanged();
    // Stores what is selected, as far as it goes, and shows the page before.
    void btnPriorClick();
    // Stores the selection (Next is enabled only when it is complete) and
    // shows the page after.
    virtual void btnNextClick();

protected:
    // A default of the user's options: the option's name and the id taken
    // when it cannot be read (no options key, no value, not a DWORD).
    struct SDefault {
        const char* option;
        int32_t fallback;
    };

    CChoicePagePresenter(CWizardPage& page, IChoicePageView& view) : mPage(page), mView(view) {}

    // Selects the entries of the stored ids, or of the defaults. An id that
    // names no entry leaves its box without a selection.
    void SelectIds(uint32_t choice, uint32_t parameter);
    void SelectDefaults(SDefault choiceDefault, SDefault parameterDefault);
    // Stores the selection into `choice` and `parameter`: false, nothing
    // stored, without a choice; "none" stores 0 and keeps `parameter`; a
    // real choice without a parameter is stored, and answers false.
    bool Save(uint32_t& choice, uint32_t& parameter);

    CWizardPage& mPage;
    IChoicePageView& mView;

private:
    // "None", or a real choice with a parameter.
    bool Complete();
};

} // namespace Qvt
