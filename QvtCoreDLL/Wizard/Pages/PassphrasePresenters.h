// The logic of the two forms that take a new passphrase typed twice, so
// that a typing error cannot lock the data away: the wizard's passphrase
// page (ConfirmPassphrasePresenter) and the stand-alone new-passphrase
// dialog (NewPassphrasePresenter). Both keep the two entries only as
// masked code page 936 bytes (the edits hand them over that way), show the
// first one's quality, and accept them when they are equal and at least 4
// bytes long. Every way off the page, and Cancel on the dialog, clears both
// edits and both entries.
#pragma once

#include <cstdint>

#include "Base/SecureString.h"

namespace Qvt {

class CWizardPage;

// What both forms show: the two edits and the quality meter.
class IPassphraseEntryView {
public:
    virtual ~IPassphraseEntryView() = default;
    // Deletes what both edits hold.
    virtual void ClearEdits() = 0;
    virtual void ShowQuality(int quality) = 0;
};

// The two entries, as both forms keep them.
class CPassphraseEntry {
public:
    explicit CPassphraseEntry(IPassphraseEntryView& view) : mView(view) {}

    // The edits' texts changed. The meter follows the first one only. A copy
    // that runs out of memory leaves its entry empty, which is never
    // accepted.
    void FirstChanged(const CSecureString& text);
    void SecondChanged(const CSecureString& text);
    // Equal, and at least 4 bytes.
    bool Accepted() const;
    // Clears both edits and both entries.
    void Wipe();

    const CSecureString& First() const { return mFirst; }
    const CSecureString& Second() const { return mSecond; }

private:
    IPassphraseEntryView& mView;
    CSecureString mFirst;
    CSecureString mSecond;
};

class IConfirmPassphraseView : public IPassphraseEntryView {
public:
    virtual void EnableButtons(bool prior, bool next) = 0;
};

// The wizard's passphrase page: shown for a passphrase-protected image that
// is encrypted; Next hands the passphrase to the context.
class ConfirmPassphrasePresenter {
public:
    static constexpr uint32_t kHelpTopic = 0x80000010;

    ConfirmPassphrasePresenter(CWizardPage& page, IConfirmPassphraseView& view) : mPage(page), mView(view) {}
    ConfirmPassphrasePresenter(const ConfirmPassphrasePresenter&) = delete;
    ConfirmPassphrasePresenter& operator=(const ConfirmPassphrasePresenter&) = delete;

    // A cipher was chosen and the image is protected by a passphrase.
    bool CanShowThisPage() const;
    // Each showing asks for the passphrase afresh (the page runs the base
    // behaviour first).
    void InitializeThisPage();
    // Prior where a page lies before; Next when the entries are accepted
    // and a page lies after.
    void UpdateButtons();
    void edtPassphraseChange(const CSecureString& text);
    void edtPassphrase2Change(const CSecureString& text);
    // The passphrase goes to the context, then the next page shows. When it
    // cannot be copied (out of memory) the page stays as it is.
    void btnNextClick();
    void btnPriorClick();
    // Every close request (Cancel, the window's close button): the entries
    // are wiped and the run ends cancelled.
    bool CancelThisPage();

    const CPassphraseEntry& Entry() const { return mEntry; }

private:
    CWizardPage& mPage;
    IConfirmPassphraseView& mView;
    CPassphraseEntry mEntry{mView};
};

class INewPassphraseView : public IPassphraseEntryView {
public:
    virtual void EnableOk(bool enabled) = 0;
};

// The new-passphrase dialog: OK ends it with the passphrase kept until the
// dialog dies; Cancel wipes first.
class NewPassphrasePresenter {
public:
    explicit NewPassphrasePresenter(INewPassphraseView& view) : mView(view) {}
    NewPassphrasePresenter(const NewPassphrasePresenter&) = delete;
    NewPassphrasePresenter& operator=(const NewPassphrasePresenter&) = delete;

    // OK enabled when the entries are accepted.
    void UpdateButtons();
    void edtPassphraseChange(const CSecureString& text);
    void edtPassphrase2Change(const CSecureString& text);
    void btnCancelClick() { mEntry.Wipe(); }

    // The passphrase typed twice.
    const CSecureString& Passphrase() const { return mEntry.First(); }
    const CPassphraseEntry& Entry() const { return mEntry; }

private:
    INewPassphraseView& mView;
    CPassphraseEntry mEntry{mView};
};

} // namespace Qvt
