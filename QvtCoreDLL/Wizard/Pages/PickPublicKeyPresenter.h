// The key page's logic: for an image protected by a public key, the user
// picks the key (on a smart card or in a certificate) that will wrap the
// image's master key. The page lists the keys the library finds, asks the
// library first whether the tokens changed (and has them searched again
// when they did), and keeps the choice only in the context's publicKeyId:
// the selected key's identifier, or zeros while none is selected. Next
// needs an identifier that is not all zero. Each showing lists the keys
// afresh and selects the key already chosen, so a return visit can go on
// at once; an empty list says why in the line under it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "QvtCoreDLL/Wizard/Pages/PkiPageAccess.h"

struct SPubKeyInfo;

namespace Qvt {

class CWizardPage;
class PubKeyListModel;

// The page on screen, or a headless page in tests.
class IPickPublicKeyView {
public:
    virtual ~IPickPublicKeyView() = default;
    virtual void EnableButtons(bool prior, bool next) = 0;
    // The line under the list: why it is empty, or nothing.
    virtual void ShowListStatus(const std::string& text) = 0;
};

// The status line's texts: no module to ask, a module that cannot be used
// (its path and the library's reason follow), a failed listing (the error's
// text follows), and a module that lists no key, or has no token to list
// them from (its path follows).
inline constexpr char kNoPkcs11ModuleText[] = "没有可用的PKCS#11模块: 未设置PKCS11DLL, 也未找到p11-kit-proxy.so";
inline constexpr char kUnusableModuleText[] = "无法使用以下PKCS#11模块: ";
inline constexpr char kKeyListFailedText[] = "列出公钥失败: ";
inline constexpr char kNoKeysListedText[] = "以下PKCS#11模块没有列出任何公钥: ";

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

    // The PKCS#11 module the library is told to use (code page 936); the
    // core's setting unless a test gives its own.
    std::function<std::string()> ModuleSetting;

private:
    // Why the list that FillKeyList answered `listed` for is empty, or "".
    // No token, or no module, is a status of its own; a listing that failed
    // because no session could be opened says why the search failed.
    std::string ListStatus(const CErrorState& listed, CDynHalvornHelper& helper) const;

    CWizardPage& mPage;
    IPickPublicKeyView& mView;
    PubKeyListModel& mList;
    IPkiPageAccess& mPki;
};

} // namespace Qvt
