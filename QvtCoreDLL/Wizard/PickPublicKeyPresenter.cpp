#include "QvtCoreDLL/Wizard/PickPublicKeyPresenter.h"

#include <algorithm>

#include "Base/QvtAssert.h"
#include "QvtCoreDLL/Wizard/PubKeyListModel.h"
#include "QvtCoreDLL/Wizard/WizardContext.h"
#include "QvtCoreDLL/Wizard/WizardPage.h"

namespace Qvt {

PickPublicKeyPresenter::PickPublicKeyPresenter(CWizardPage& page, IPickPublicKeyView& view, PubKeyListModel& list,
                                               IPkiPageAccess& pki)
    : mPage(page), mView(view), mList(list), mPki(pki)
{
}

PickPublicKeyPresenter::~PickPublicKeyPresenter()
{
    mList.OnSelect = nullptr;
}

bool PickPublicKeyPresenter::CanShowThisPage() const
{
    return mPage.Context().trueIfUsePubKey;
}

void PickPublicKeyPresenter::InitializeThisPage()
{
    WizardContext& context = mPage.Context();
    QVT_ASSERT(context.pkiHelper != nullptr);
    CDynHalvornHelper& helper = *context.pkiHelper;
    // The query takes the holder's session, which its callback opens when
    // there is none; a failed query only skips the search it could ask for.
    bool refresh = false;
    if (mPki.QuerySessionRefresh(helper, refresh).IsntError() && refresh)
        (void)mPki.RefreshSession(helper);

    // The list's own selection of the chosen key reports nothing; a failed
    // fill shows what it could, and Next waits for a key.
    mList.OnSelect = nullptr;
    (void)mList.FillKeyList(helper, context.publicKeyId.data(), 1, kSelectors);
    mList.OnSelect = [this](PubKeyListModel&, const SPubKeyInfo& record, bool selected) {
        KeySelectionChanged(record, selected);
    };
    UpdateButtons();
}

void PickPublicKeyPresenter::KeySelectionChanged(const SPubKeyInfo& record, bool selected)
{
    std::array<uint8_t, kPublicKeyIdSize>& chosen = mPage.Context().publicKeyId;
    if (selected)
        std::copy_n(record.keyId, chosen.size(), chosen.begin());
    else
        chosen.fill(0);
    UpdateButtons();
}

void PickPublicKeyPresenter::UpdateButtons()
{
    const auto& chosen = mPage.Context().publicKeyId;
    const bool keyChosen = std::any_of(chosen.begin(), chosen.end(), [](uint8_t b) { return b != 0; });
    mView.EnableButtons(mPage.ExistsPriorPage(), keyChosen && mPage.ExistsNextPage());
}

} // namespace Qvt
