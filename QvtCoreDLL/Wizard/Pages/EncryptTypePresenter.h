// The encryption-type page's logic: the user protects the new image with a
// public key (a key on a smart card or in a certificate, through the
// caller's public-key holder) or with a passphrase. The choice reaches the
// context only with Next; the key page and the passphrase page that follow
// read it. A wizard started without a holder cannot reach the key page:
// the public-key choice is then offered disabled and never stored.
#pragma once

#include <cstdint>

namespace Qvt {

class CWizardPage;

// The page on screen, or a headless page in tests.
class IEncryptTypeView {
public:
    virtual ~IEncryptTypeView() = default;
    // Checks the public-key choice when `publicKey`, else the passphrase
    // choice; the public-key choice is enabled only when `available`.
    virtual void ShowChoice(bool publicKey, bool available) = 0;
    virtual bool PublicKeyChosen() const = 0;
    virtual void EnableButtons(bool prior, bool next) = 0;
};

class EncryptTypePresenter {
public:
    static constexpr uint32_t kHelpTopic = 0x8000000B;

    EncryptTypePresenter(CWizardPage& page, IEncryptTypeView& view) : mPage(page), mView(view) {}
    EncryptTypePresenter(const EncryptTypePresenter&) = delete;
    EncryptTypePresenter& operator=(const EncryptTypePresenter&) = delete;

    // Shows the context's choice (the page runs the base behaviour first).
    void InitializeThisPage();
    // Prior where a page lies before, Next where one lies after.
    void UpdateButtons();
    void btnPriorClick();
    // Stores the choice, then shows the next page.
    void btnNextClick();

private:
    bool PublicKeyAvailable() const;

    CWizardPage& mPage;
    IEncryptTypeView& mView;
};

} // namespace Qvt
