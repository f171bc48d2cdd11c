/*
 * Holds the passphrase logic shared by the wizard page and the dialog. CPassphraseEntry keeps the
 * two entries and decides acceptance; each presenter turns an edit change into an entry update and
 * then recomputes the buttons its view enables. The page presenter also checks the context's
 * cipher before showing and copies the first entry into the context on Next. Next, Prior and
 * Cancel on the page, and Cancel on the dialog, wipe the edits and the entries.
 */
#include "QvtCoreDLL/Wizard/Pages/PassphrasePresenters.h"

#include "Base/QvtAssert.h"
#include "QvtCoreDLL/Wizard/Pages/PassphraseQuality.h"
#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"
#include "QvtCoreDLL/Wizard/Frame/WizardPage.h"
#include "Shared/Cipher/CipherFactory.h"

namespace Qvt {
namespace {

constexpr uint32_t kMinimumBytes = 4;
// The cipher id no page may hand on.
constexpr uint32_t kDummyAlgorithm = 0xFFFFFFFF;

} // namespace

// ---- Both forms ---------------------------------------------------------------

void CPassphraseEntry::FirstChanged(const CSecureString& text)
{
    // Clearing first means that a failed AssignSecure leaves the entry empty rather than holding
    // the old text; the meter then rates whatever was kept.
    mFirst.Clear();
    (void)mFirst.AssignSecure(text);
    mView.ShowQuality(PassphraseQuality(mFirst));
}

void CPassphraseEntry::SecondChanged(const CSecureString& text)
{
    mSecond.Clear();
    (void)mSecond.AssignSecure(text);
}

bool CPassphraseEntry::Accepted() const
{
    // Counts bytes, not characters: two Chinese characters of two bytes each make 4 bytes and are
    // accepted.
    return mFirst.IsEqual(mSecond) && mFirst.Length() >= kMinimumBytes;
}

void CPassphraseEntry::Wipe()
{
    mView.ClearEdits();
    mFirst.Clear();
    mSecond.Clear();
}

// ---- The wizard's page --------------------------------------------------------

bool ConfirmPassphrasePresenter::CanShowThisPage() const
{
    const WizardContext& context = mPage.Context();
    // NO_ALGORITHM, meaning no encryption, and a public-key image both skip this page, since
    // neither takes a passphrase here.
    QVT_ASSERT(context.FileDevice.cipherAlgorithm != kDummyAlgorithm);
    return context.FileDevice.cipherAlgorithm != NO_ALGORITHM && !context.trueIfUsePubKey;
}

void ConfirmPassphrasePresenter::InitializeThisPage()
{
    mEntry.Wipe();
    UpdateButtons();
}

void ConfirmPassphrasePresenter::UpdateButtons()
{
    // On the last page Next stays off even when the entries match, because ExistsNextPage is
    // false.
    mView.EnableButtons(mPage.ExistsPriorPage(), mEntry.Accepted() && mPage.ExistsNextPage());
}

void ConfirmPassphrasePresenter::edtPassphraseChange(const CSecureString& text)
{
    mEntry.FirstChanged(text);
    UpdateButtons();
}

void ConfirmPassphrasePresenter::edtPassphrase2Change(const CSecureString& text)
{
    mEntry.SecondChanged(text);
    UpdateButtons();
}

void ConfirmPassphrasePresenter::btnNextClick()
{
    // An image must never be made with an empty passphrase in place of the
    // one typed.
    if (mPage.Context().adminPassphrase.AssignSecure(mEntry.First()).IsError())
        return;
    // Wiped only after the copy succeeds, so a failed copy keeps what was typed.
    mEntry.Wipe();
    mPage.NextPage();
}

void ConfirmPassphrasePresenter::btnPriorClick()
{
    // Going back drops the entries too; InitializeThisPage wipes again on the next visit.
    mEntry.Wipe();
    mPage.PriorPage();
}

bool ConfirmPassphrasePresenter::CancelThisPage()
{
    mEntry.Wipe();
    return mPage.CancelWizard();
}

// ---- The dialog ---------------------------------------------------------------

void NewPassphrasePresenter::UpdateButtons()
{
    // OK follows acceptance alone, since the dialog has no other pages.
    mView.EnableOk(mEntry.Accepted());
}

void NewPassphrasePresenter::edtPassphraseChange(const CSecureString& text)
{
    mEntry.FirstChanged(text);
    UpdateButtons();
}

void NewPassphrasePresenter::edtPassphrase2Change(const CSecureString& text)
{
    mEntry.SecondChanged(text);
    UpdateButtons();
}

} // namespace Qvt
