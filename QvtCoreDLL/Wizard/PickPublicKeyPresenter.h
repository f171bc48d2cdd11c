// The key page's logic: for an image protected by a public key, the user
// picks the key (on a smart card or in a certificate) that will wrap the
// image's master key. The page lists the keys the library finds, asks the
// library first whether the tokens changed (and has them searched again
// when they did), and keeps the choice only in the context's publicKeyId:
// the selected key's identifier, or zeros while none is selected. Next
// needs an identifier that is not all zero. Each showing lists the keys
// afresh and selects the key already chosen, so a return visit can go on
// at once.
#pragma once

#include <cstdint>

#include "QvtCoreDLL/Wizard/PkiPageAccess.h"

struct SPubKeyInfo;

namespace Qvt {

class CWizardPage;
class PubKeyListModel;

// The page on screen, or a headless page in tests.
class IPickPublicKeyView {
public:
    virtual ~IPickPublicKeyView() = default;
    virtual void EnableButtons(bool prior, bool next) = 0;
};

class PickPublicKeyPresenter {
public:
    static constexpr uint32_t kHelpTopic = 0x8000000F;
    // What the page asks the library to enumerate.
    static constexpr SKeySelectors kSelectors{8, 1, 7};

    PickPublicKeyPresenter(CWizardPage& page, IPickPublicKeyView& view, PubKeyListModel& list, IPkiPageAccess& pki);
    ~PickPublicKeyPresenter();
    PickPublicKeyPresenter(const PickPublicKeyPresenter&) = delete;
    PickPublicKeyPresenter& operator=(const PickPublicKeyPresenter&) = delete;

    // Only for an image protected by a public key.
    bool CanShowThisPage() const;
    // Lists the keys and selects the one chosen before (the page runs the
    // base behaviour first). A run without the caller's holder never gets
    // here.
    void InitializeThisPage();
    // The list's selection changed: the record's identifier is the choice,
    // or none.
    void KeySelectionChanged(const SPubKeyInfo& record, bool selected);
    // Prior where a page lies before; Next when a key is chosen and a page
    // lies after.
    void UpdateButtons();

private:
    CWizardPage& mPage;
    IPickPublicKeyView& mView;
    PubKeyListModel& mList;
    IPkiPageAccess& mPki;
};

} // namespace Qvt
