// Test kit of the protection and compression pages: the pages without a
// screen (their real presenters over recording views), a choice box, the
// key list, the new-passphrase dialog's logic over a recording view, and a
// public-key library whose answers the test scripts. A test clicks a
// button as the user would: clicking a disabled one is a test failure.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Base/SecureString.h"
#include "QvtCoreDLL/Wizard/Pages/CipherParamsPresenter.h"
#include "QvtCoreDLL/Wizard/Pages/CompressParamsPresenter.h"
#include "QvtCoreDLL/Wizard/Pages/EncryptTypePresenter.h"
#include "QvtCoreDLL/Wizard/Pages/IdChoiceBox.h"
#include "QvtCoreDLL/Wizard/Pages/PassphrasePresenters.h"
#include "QvtCoreDLL/Wizard/Pages/PickPublicKeyPresenter.h"
#include "QvtCoreDLL/Wizard/Pages/PkiPageAccess.h"
#include "QvtCoreDLL/Wizard/Pages/PubKeyListModel.h"
#include "QvtCoreDLL/Wizard/Frame/WizardPage.h"
#include "QvtCoreDLL/Wizard/tests/WizardTesting.h"
#include "Shared/include/Halvorn/HalvornTypes.h"

namespace Qvt::test {

class CHeadlessChoiceBox final : public IIdChoiceBox {
public:
    void Fill(const std::vector<SIdEntry>& entries) override;
    void Select(int32_t id) override;
    std::optional<int32_t> SelectedId() const override;
    void SetEnabled(bool enabled_) override { enabled = enabled_; }

    std::vector<int32_t> Ids() const;
    // The text of the entry carrying `id`; empty when none does.
    std::string Text(int32_t id) const;

    std::vector<SIdEntry> entries;
    int selected = -1;
    bool enabled = true;
};

// The buttons of a headless page.
class CHeadlessButtons {
public:
    void EnableButtons(bool prior, bool next)
    {
        priorEnabled = prior;
        nextEnabled = next;
    }
    bool priorEnabled = false;
    bool nextEnabled = false;

protected:
    // Runs `click` when the button is enabled; a test failure otherwise.
    static void Click(bool enabled, const char* button, const std::function<void()>& click);
};

class CHeadlessEncryptTypePage final : public CWizardPage, public IEncryptTypeView, public CHeadlessButtons {
public:
    CHeadlessEncryptTypePage() : mPresenter(*this, *this) {}

    std::string Caption() const override { return "选择加密方法"; }
    void InitializeThisPage() override;

    void ShowChoice(bool publicKey, bool available) override;
    bool PublicKeyChosen() const override { return publicKeyChecked; }
    void EnableButtons(bool prior, bool next) override { CHeadlessButtons::EnableButtons(prior, next); }

    // The user checks one of the two choices; the public-key choice only
    // while it is enabled.
    void ChoosePublicKey(bool publicKey);
    void ClickNext();
    void ClickPrior();

    bool publicKeyChecked = true; // as the form is designed
    bool publicKeyEnabled = true;

private:
    EncryptTypePresenter mPresenter;
};

// The cipher page and the compression page: a choice box and a parameter
// box.
class CHeadlessChoicePage : public CWizardPage, public IChoicePageView, public CHeadlessButtons {
public:
    void InitializeThisPage() override;
    IIdChoiceBox& ChoiceBox() override { return choiceBox; }
    IIdChoiceBox& ParameterBox() override { return parameterBox; }
    void EnableButtons(bool prior, bool next) override { CHeadlessButtons::EnableButtons(prior, next); }

    // The user picks the entry carrying `id` in an enabled box; a test
    // failure when there is none.
    void PickChoice(int32_t id) { Pick(choiceBox, id); }
    void PickParameter(int32_t id) { Pick(parameterBox, id); }
    void ClickNext();
    void ClickPrior();

    virtual CChoicePagePresenter& Presenter() = 0;

    CHeadlessChoiceBox choiceBox;
    CHeadlessChoiceBox parameterBox;

private:
    void Pick(CHeadlessChoiceBox& box, int32_t id);
};

class CHeadlessCipherParamsPage final : public CHeadlessChoicePage {
public:
    CHeadlessCipherParamsPage(const SWizardServices& services, IPkiPageAccess& pki)
        : mPresenter(*this, *this, services, pki)
    {
    }

    std::string Caption() const override { return "设置加密参数"; }
    CipherParamsPresenter& Presenter() override { return mPresenter; }

private:
    CipherParamsPresenter mPresenter;
};

class CHeadlessCompressParamsPage final : public CHeadlessChoicePage {
public:
    CHeadlessCompressParamsPage() : mPresenter(*this, *this) {}

    std::string Caption() const override { return "设置压缩参数"; }
    CompressParamsPresenter& Presenter() override { return mPresenter; }

private:
    CompressParamsPresenter mPresenter;
};

// The two edits of a headless passphrase form: each holds masked code page
// 936 bytes and reports its changes, as the form's edits do.
class CHeadlessPassphraseEdits {
public:
    void ClearEdits();
    // The user makes an edit's whole text `bytes`.
    void TypeFirst(const char* bytes) { Type(first, bytes); }
    void TypeSecond(const char* bytes) { Type(second, bytes); }

    CSecureString first;
    CSecureString second;
    std::vector<int> qualities; // every value the meter showed

protected:
    void Type(CSecureString& edit, const char* bytes);
    virtual void FirstChanged() = 0;
    virtual void SecondChanged() = 0;
    ~CHeadlessPassphraseEdits() = default;
};

class CHeadlessConfirmPassphrasePage final : public CWizardPage,
                                             public IConfirmPassphraseView,
                                             public CHeadlessPassphraseEdits,
                                             public CHeadlessButtons {
public:
    CHeadlessConfirmPassphrasePage() : mPresenter(*this, *this) {}

    std::string Caption() const override { return "输入密码"; }
    bool CanShowThisPage() override { return mPresenter.CanShowThisPage(); }
    void InitializeThisPage() override;
    bool CancelThisPage() override { return mPresenter.CancelThisPage(); }

    void ClearEdits() override { CHeadlessPassphraseEdits::ClearEdits(); }
    void ShowQuality(int quality) override { qualities.push_back(quality); }
    void EnableButtons(bool prior, bool next) override { CHeadlessButtons::EnableButtons(prior, next); }

    void ClickNext();
    void ClickPrior();
    void ClickCancel() { (void)CancelThisPage(); }

    ConfirmPassphrasePresenter& Presenter() { return mPresenter; }

private:
    void FirstChanged() override { mPresenter.edtPassphraseChange(first); }
    void SecondChanged() override { mPresenter.edtPassphrase2Change(second); }

    ConfirmPassphrasePresenter mPresenter;
};

class CHeadlessNewPassphraseDialog final : public INewPassphraseView, public CHeadlessPassphraseEdits {
public:
    CHeadlessNewPassphraseDialog() : mPresenter(*this) {}

    void ClearEdits() override { CHeadlessPassphraseEdits::ClearEdits(); }
    void ShowQuality(int quality) override { qualities.push_back(quality); }
    void EnableOk(bool enabled) override { okEnabled = enabled; }

    NewPassphrasePresenter& Presenter() { return mPresenter; }
    bool okEnabled = false;

private:
    void FirstChanged() override { mPresenter.edtPassphraseChange(first); }
    void SecondChanged() override { mPresenter.edtPassphrase2Change(second); }

    NewPassphrasePresenter mPresenter;
};

// The key list without a screen: its rows in the order shown, the record
// of the selected row, and the list's logic over it. Selecting a row, by
// the user or by the logic, reports as the list on screen does: the old
// row's deselection first.
class CHeadlessPubKeyList final : public IPubKeyListView {
public:
    explicit CHeadlessPubKeyList(IPkiPageAccess& pki) : model(*this, pki) {}

    void Clear() override;
    void AddRow(const SPubKeyRow& row) override { rows.push_back(row); }
    void SelectRow(uint32_t record) override;

    // The user clicks the row shown at `index`, or into empty space.
    void ClickRow(size_t index);
    void ClickEmptySpace();
    std::vector<std::string> Names() const;

    std::vector<SPubKeyRow> rows;
    std::optional<uint32_t> selected;
    PubKeyListModel model;

private:
    void Select(std::optional<uint32_t> record);
};

class CHeadlessPickPublicKeyPage final : public CWizardPage, public IPickPublicKeyView, public CHeadlessButtons {
public:
    explicit CHeadlessPickPublicKeyPage(IPkiPageAccess& pki) : list(pki), mPresenter(*this, *this, list.model, pki) {}

    std::string Caption() const override { return "选择公钥"; }
    bool CanShowThisPage() override { return mPresenter.CanShowThisPage(); }
    void InitializeThisPage() override;
    void EnableButtons(bool prior, bool next) override { CHeadlessButtons::EnableButtons(prior, next); }
    void ShowListStatus(const std::string& text) override { status = text; }
    // The module the page is told the library uses.
    void UseModuleSetting(std::string module)
    {
        mPresenter.ModuleSetting = [module = std::move(module)] { return module; };
    }

    void ClickNext();
    void ClickPrior();

    CHeadlessPubKeyList list;
    std::string status;

private:
    PickPublicKeyPresenter mPresenter;
};

// The public-key library's answers as the test scripts them, given as the
// library's own answers (mapped as the binding maps them). Each call is
// recorded.
class CScriptedPkiPageAccess final : public IPkiPageAccess {
public:
    // HalvornGetKeySizes: `answer`; `limit` is written whatever the answer.
    CErrorState GetKeySizeLimit(CDynHalvornHelper& helper, const uint8_t* keyIds, uint32_t& limit_) override;
    // HalvornQuerySession: `queryAnswer`, and `queryFlag` written.
    CErrorState QuerySessionRefresh(CDynHalvornHelper& helper, bool& refresh) override;
    // Recorded only.
    CErrorState RefreshSession(CDynHalvornHelper& helper) override;
    // HalvornEnumKeys: the next of `enumAnswers`; its records, as far as the
    // array given has room for them, then its count. Past the script: a
    // test failure.
    CErrorState EnumKeys(CDynHalvornHelper& helper, SPubKeyInfo* infos, uint32_t& count,
                         SKeySelectors selectors) override;
    // "answer <value>".
    std::string AnswerText(CDynHalvornHelper& helper, int32_t answer) override;

    CErrorState answer;
    uint32_t limit = 0;

    struct SCall {
        CDynHalvornHelper* helper;
        std::vector<uint8_t> keyIds;
    };
    std::vector<SCall> calls;

    int32_t queryAnswer = 0;
    uint32_t queryFlag = 0;

    struct SEnumAnswer {
        int32_t answer;
        uint32_t count;
        std::vector<SPubKeyInfo> records;
    };
    std::deque<SEnumAnswer> enumAnswers;
    struct SEnumCall {
        bool withArray;
        uint32_t count; // as given
        SKeySelectors selectors;
    };
    std::vector<SEnumCall> enumCalls;
    // Every call in order: 'q' query, 'r' refresh, 'e' enumeration.
    std::string order;
};

// A key record as the library fills it: `id` padded with zeros to 32
// bytes, and the texts cut to their fields (no zero where a text fills its
// field).
SPubKeyInfo KeyRecord(const std::vector<uint8_t>& id, std::string_view name, uint32_t bits = 2048,
                      std::string_view location = "卡一", std::string_view algorithm = "RSA");

// A value of the user's options (HKCU "Software\Brennix\Qvtarken\Options"):
// a DWORD, or its decimal text as a REG_SZ value, which readers refuse.
struct SOption {
    const char* name;
    uint32_t value;
    bool asText = false;
};
// The options key holds exactly `options`; with none there is no key.
void SetOptions(const std::vector<SOption>& options);

// The protection pages as a file-disk wizard runs them, headless: a first
// page, the encryption-type page, a key page that takes part for a public
// key, the cipher page, the passphrase page and a last page. The context
// has the caller's holder and starts with the public-key choice exactly
// when there is one, as the exports make it.
struct SProtectionWizard {
    explicit SProtectionWizard(CDynHalvornHelper* helper = nullptr);
    bool Run(std::function<void()> user) { return harness.Run(context, std::move(user)); }
    const IWizardPage* Visible() const { return harness.visible; }

    CFakeWizardServices fakes;
    CScriptedPkiPageAccess pki;
    CScriptedPage first{"设置文件硬盘参数"};
    CHeadlessEncryptTypePage encryptType;
    CScriptedPage keyPage{"选择公钥", [](const WizardContext& c) { return c.trueIfUsePubKey; }};
    CHeadlessCipherParamsPage cipher{fakes.services, pki};
    CHeadlessConfirmPassphrasePage passphrase;
    CScriptedPage last{"设置镜像文件"};
    WizardContext context;
    CWizardHarness harness;
};

} // namespace Qvt::test
