/*
 * Runs the key page's logic. Each initialization first asks the library whether the tokens changed
 * and refreshes the session if so. It then fills the list with the context's chosen identifier
 * preselected, and puts the reason for an empty or failed list in the status line. After the fill,
 * the list's selection callback writes the selected key's identifier into the context's
 * publicKeyId, and the buttons follow that value. The callback is detached during the fill and in
 * the destructor.
 */
#include "QvtCoreDLL/Wizard/Pages/PickPublicKeyPresenter.h"

#include <algorithm>

#include "Base/QvtAssert.h"
#include "Base/SystemErrorText.h"
#include "Platform/Text/Cp936.h"
#include "QvtCoreDLL/Settings/Pkcs11ModuleSetting.h"
#include "QvtCoreDLL/Wizard/Pages/PubKeyListModel.h"
#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"
#include "QvtCoreDLL/Wizard/Frame/WizardPage.h"
#include "Shared/include/Halvorn/DynHalvornHelper.h"

namespace Qvt {

PickPublicKeyPresenter::PickPublicKeyPresenter(CWizardPage& page, IPickPublicKeyView& view, PubKeyListModel& list,
                                               IPkiPageAccess& pki)
    : mPage(page), mView(view), mList(list), mPki(pki)
{
}

PickPublicKeyPresenter::~PickPublicKeyPresenter()
{
    // The list model is still alive after the presenter; clearing the callback, which captures
    // `this`, keeps later selections from reaching a destroyed presenter.
    mList.OnSelect = nullptr;
}

bool PickPublicKeyPresenter::CanShowThisPage() const
{
    return mPage.Context().trueIfUsePubKey;
}

void PickPublicKeyPresenter::InitializeThisPage()
{
    WizardContext& context = mPage.Context();
    // The wizard sets pkiHelper only when it also sets trueIfUsePubKey, and CanShowThisPage hides
    // the page otherwise.
    QVT_ASSERT(context.pkiHelper != nullptr);
    CDynHalvornHelper& helper = *context.pkiHelper;
    // The query takes the holder's session, which its callback opens when
    // there is none; a failed query only skips the search it could ask for.
    bool refresh = false;
    // The session is refreshed only when the query succeeded and set the flag; the refresh's own
    // result is dropped, and the fill that follows shows the outcome.
    if (mPki.QuerySessionRefresh(helper, refresh).IsntError() && refresh)
        (void)mPki.RefreshSession(helper);

    // The list's own selection of the chosen key reports nothing; a failed
    // fill shows what it could, and Next waits for a key.
    mList.OnSelect = nullptr;
    // One identifier is passed: the one already chosen. Selecting it fires no callback while
    // OnSelect is null, so the context keeps it as it is.
    const CErrorState listed = mList.FillKeyList(helper, context.publicKeyId.data(), 1, kSelectors);
    mView.ShowListStatus(ListStatus(listed, helper));
    mList.OnSelect = [this](PubKeyListModel&, const SPubKeyInfo& record, bool selected) {
        KeySelectionChanged(record, selected);
    };
    UpdateButtons();
}

std::string PickPublicKeyPresenter::ListStatus(const CErrorState& listed, CDynHalvornHelper& helper) const
{
    if (listed.IsntError() && mList.KeyCount() != 0)
        return {};
    const std::string module = ModuleSetting ? ModuleSetting() : Pkcs11ModuleSetting();
    if (module.empty())
        return kNoPkcs11ModuleText;
    std::string shown;
    if (Text::Utf8FromCp936(module, shown).IsError())
        shown = module;
    // The library's answer; without a session, why none could be opened.
    int32_t answer = listed.ErrorCode() == eQvtError_PublicKey ? static_cast<int32_t>(listed.SystemError()) : 0;
    if (answer == kHalvornNoSession && !helper.HasSession() && helper.SearchAnswer() != kHalvornOk)
        answer = helper.SearchAnswer();
    // A successful fill with no keys and an answer of no token both give the same status, for
    // example the no-keys text followed by the module's path.
    if (listed.IsntError() || answer == kHalvornNoToken)
        return kNoKeysListedText + shown;
    if (answer == kHalvornNoModule || answer == kHalvornNotModule)
        return kUnusableModuleText + shown + " (" + mPki.AnswerText(helper, answer) + ")";
    const std::string reason =
        answer != 0 ? mPki.AnswerText(helper, answer) : ErrorPairText(listed.ErrorCode(), listed.SystemError());
    return kKeyListFailedText + (reason.empty() ? ErrorPairText(listed.ErrorCode(), 0) : reason);
}

void PickPublicKeyPresenter::KeySelectionChanged(const SPubKeyInfo& record, bool selected)
{
    std::array<uint8_t, kPublicKeyIdSize>& chosen = mPage.Context().publicKeyId;
    if (selected)
        std::copy_n(record.keyId, chosen.size(), chosen.begin());
    else
        chosen.fill(0);
    // The Next button depends on the identifier just written.
    UpdateButtons();
}

void PickPublicKeyPresenter::UpdateButtons()
{
    const auto& chosen = mPage.Context().publicKeyId;
    // An all-zero identifier means no key is chosen.
    const bool keyChosen = std::any_of(chosen.begin(), chosen.end(), [](uint8_t b) { return b != 0; });
    mView.EnableButtons(mPage.ExistsPriorPage(), keyChosen && mPage.ExistsNextPage());
}

} // namespace Qvt
