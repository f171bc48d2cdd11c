/*
 * Implements what the cipher and compression pages share over an IChoicePageView: enabling the
 * parameter box and the buttons, and reading the two boxes' ids into the caller's fields.
 * Subclasses fill the boxes, pick either SelectIds or SelectDefaults, and call Save from
 * SaveParams. Everything here works only through the view's boxes and the wizard page.
 */
#include "QvtCoreDLL/Wizard/Pages/ChoicePagePresenter.h"

#include "Base/QvtAssert.h"
#include "QvtCoreDLL/Settings/UserOptions.h"
#include "QvtCoreDLL/Wizard/Frame/WizardPage.h"

namespace Qvt {
namespace {

// A real choice is selected: an entry whose id is not 0.
bool RealChoice(const IIdChoiceBox& box)
{
    const std::optional<int32_t> id = box.SelectedId();
    return id.has_value() && *id != 0;
}

} // namespace

void CChoicePagePresenter::UpdateButtons()
{
    mView.ParameterBox().SetEnabled(RealChoice(mView.ChoiceBox()));
    // Next needs both a complete selection and a following page. Prior depends only on the page
    // order, so it stays usable with an incomplete selection.
    mView.EnableButtons(mPage.ExistsPriorPage(), Complete() && mPage.ExistsNextPage());
}

void CChoicePagePresenter::SelectionChanged()
{
    // Picks that arrive before the page is initialized leave the buttons alone; InitializeThisPage
    // computes them first.
    if (mPage.IsInitialized())
        UpdateButtons();
}

void CChoicePagePresenter::btnPriorClick()
{
    (void)SaveParams();
    mPage.PriorPage();
}

void CChoicePagePresenter::btnNextClick()
{
    const bool saved = SaveParams();
    // Next is enabled only while Complete holds, and Complete tests the same conditions under
    // which Save answers true.
    QVT_ASSERT(saved);
    mPage.NextPage();
}

bool CChoicePagePresenter::Complete()
{
    const std::optional<int32_t> choice = mView.ChoiceBox().SelectedId();
    if (!choice.has_value())
        return false;
    // Id 0 needs no parameter, so "none" with an empty parameter box is complete.
    return *choice == 0 || mView.ParameterBox().SelectedId().has_value();
}

void CChoicePagePresenter::SelectIds(uint32_t choice, uint32_t parameter)
{
    mView.ChoiceBox().Select(static_cast<int32_t>(choice));
    mView.ParameterBox().Select(static_cast<int32_t>(parameter));
}

void CChoicePagePresenter::SelectDefaults(SDefault choiceDefault, SDefault parameterDefault)
{
    const auto select = [](IIdChoiceBox& box, SDefault fallback) {
        uint32_t value = 0;
        // An option read as Read supplies its stored value, cast to int32_t; any other outcome
        // takes the fallback id. A stored value that names no entry leaves the box empty, as
        // Select does.
        box.Select(ReadOptionDword(fallback.option, value) == EOptionRead::Read ? static_cast<int32_t>(value)
                                                                                : fallback.fallback);
    };
    select(mView.ChoiceBox(), choiceDefault);
    select(mView.ParameterBox(), parameterDefault);
}

bool CChoicePagePresenter::Save(uint32_t& choice, uint32_t& parameter)
{
    const std::optional<int32_t> chosen = mView.ChoiceBox().SelectedId();
    if (!chosen.has_value())
        return false;
    choice = static_cast<uint32_t>(*chosen);
    // "None" returns here, so the caller's earlier parameter value stays untouched.
    if (*chosen == 0)
        return true;
    const std::optional<int32_t> chosenParameter = mView.ParameterBox().SelectedId();
    if (!chosenParameter.has_value())
        return false;
    parameter = static_cast<uint32_t>(*chosenParameter);
    return true;
}

} // namespace Qvt
