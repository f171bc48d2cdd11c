#include "QvtCoreDLL/Wizard/Pages/tests/ProtectionPagesTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "Base/Win32Error.h"
#include "Platform/Win32/RegistryApi.h"
#include "QvtCoreDLL/Settings/UserOptions.h"
#include "Shared/include/Halvorn/MapHalvornResult.h"

namespace Qvt::test {

// ---- Choice boxes -------------------------------------------------------------

void CHeadlessChoiceBox::Fill(const std::vector<SIdEntry>& entries_)
{
    // Refilling drops any selection; -1 means that nothing is selected.
    entries = entries_;
    selected = -1;
}

void CHeadlessChoiceBox::Select(int32_t id)
{
    const auto found = std::find_if(entries.begin(), entries.end(), [id](const SIdEntry& e) { return e.id == id; });
    // An id that no entry carries leaves nothing selected, not the previous selection.
    selected = found != entries.end() ? static_cast<int>(found - entries.begin()) : -1;
}

std::optional<int32_t> CHeadlessChoiceBox::SelectedId() const
{
    if (selected < 0)
        return std::nullopt;
    return entries[static_cast<size_t>(selected)].id;
}

std::vector<int32_t> CHeadlessChoiceBox::Ids() const
{
    std::vector<int32_t> ids;
    for (const SIdEntry& entry : entries)
        ids.push_back(entry.id);
    return ids;
}

// An id that no entry carries gives an empty string.
std::string CHeadlessChoiceBox::Text(int32_t id) const
{
    for (const SIdEntry& entry : entries) {
        if (entry.id == id)
            return entry.text;
    }
    return {};
}

void CHeadlessButtons::Click(bool enabled, const char* button, const std::function<void()>& click)
{
    // A disabled button is reported by name and its action is skipped, so the test goes on.
    if (!enabled) {
        ADD_FAILURE() << button << " is disabled";
        return;
    }
    click();
}

// ---- The encryption-type page -------------------------------------------------

void CHeadlessEncryptTypePage::InitializeThisPage()
{
    CWizardPage::InitializeThisPage();
    mPresenter.InitializeThisPage();
}

void CHeadlessEncryptTypePage::ShowChoice(bool publicKey, bool available)
{
    publicKeyChecked = publicKey;
    publicKeyEnabled = available;
}

void CHeadlessEncryptTypePage::ChoosePublicKey(bool publicKey)
{
    // Choosing the passphrase is always allowed; choosing the public key needs the radio to be
    // enabled.
    Click(!publicKey || publicKeyEnabled, "rbtnPubKey", [&] { publicKeyChecked = publicKey; });
}

void CHeadlessEncryptTypePage::ClickNext()
{
    Click(nextEnabled, "btnNext", [this] { mPresenter.btnNextClick(); });
}

void CHeadlessEncryptTypePage::ClickPrior()
{
    Click(priorEnabled, "btnPrior", [this] { mPresenter.btnPriorClick(); });
}

// ---- The cipher and compression pages -----------------------------------------

void CHeadlessChoicePage::Pick(CHeadlessChoiceBox& box, int32_t id)
{
    // The box must be enabled. The presenter is told of the change even when no entry matched,
    // leaving nothing selected.
    Click(box.enabled, "the box", [&] {
        box.Select(id);
        if (!box.SelectedId().has_value())
            ADD_FAILURE() << "no entry carries " << id;
        Presenter().SelectionChanged();
    });
}

void CHeadlessChoicePage::ClickNext()
{
    Click(nextEnabled, "btnNext", [this] { Presenter().btnNextClick(); });
}

void CHeadlessChoicePage::ClickPrior()
{
    Click(priorEnabled, "btnPrior", [this] { Presenter().btnPriorClick(); });
}

void CHeadlessChoicePage::InitializeThisPage()
{
    CWizardPage::InitializeThisPage();
    Presenter().InitializeThisPage();
}

// ---- The passphrase forms -----------------------------------------------------

void CHeadlessPassphraseEdits::ClearEdits()
{
    // As the form's edits: a change is reported only when there was text.
    if (first.Length() != 0) {
        first.Clear();
        FirstChanged();
    }
    if (second.Length() != 0) {
        second.Clear();
        SecondChanged();
    }
}

void CHeadlessPassphraseEdits::Type(CSecureString& edit, const char* bytes)
{
    // Unlike ClearEdits, a change is reported even for empty or unchanged text. Any edit other
    // than `first` counts as the second.
    EXPECT_TRUE(edit.AssignText(bytes).IsntError());
    if (&edit == &first)
        FirstChanged();
    else
        SecondChanged();
}

void CHeadlessConfirmPassphrasePage::InitializeThisPage()
{
    CWizardPage::InitializeThisPage();
    mPresenter.InitializeThisPage();
}

void CHeadlessConfirmPassphrasePage::ClickNext()
{
    Click(nextEnabled, "btnNext", [this] { mPresenter.btnNextClick(); });
}

void CHeadlessConfirmPassphrasePage::ClickPrior()
{
    Click(priorEnabled, "btnPrior", [this] { mPresenter.btnPriorClick(); });
}

// ---- The key page ---------------------------------------------------------------

void CHeadlessPubKeyList::Clear()
{
    // Deselecting first lets the model hear of the deselection before the rows go.
    Select(std::nullopt);
    rows.clear();
}

void CHeadlessPubKeyList::SelectRow(uint32_t record)
{
    const bool shown = std::any_of(rows.begin(), rows.end(), [record](const SPubKeyRow& r) { return r.record == record; });
    // A record that no row shows fails the test, and the selection stays as it was.
    ASSERT_TRUE(shown) << "selects record " << record << ", which no row shows";
    Select(record);
}

void CHeadlessPubKeyList::ClickRow(size_t index)
{
    // The index must be within the shown rows.
    ASSERT_LT(index, rows.size());
    Select(rows[index].record);
}

void CHeadlessPubKeyList::ClickEmptySpace()
{
    Select(std::nullopt);
}

std::vector<std::string> CHeadlessPubKeyList::Names() const
{
    std::vector<std::string> names;
    for (const SPubKeyRow& row : rows)
        names.push_back(row.name);
    return names;
}

void CHeadlessPubKeyList::Select(std::optional<uint32_t> record)
{
    // Choosing the record already selected reports nothing. Otherwise the old record's deselection
    // comes before the new one's selection: going from 3 to 5 reports (3, false) and then (5,
    // true).
    if (selected == record)
        return;
    const std::optional<uint32_t> old = selected;
    selected = record;
    if (old.has_value())
        model.SelectionChanged(*old, false);
    if (record.has_value())
        model.SelectionChanged(*record, true);
}

void CHeadlessPickPublicKeyPage::InitializeThisPage()
{
    CWizardPage::InitializeThisPage();
    mPresenter.InitializeThisPage();
}

void CHeadlessPickPublicKeyPage::ClickNext()
{
    // Unlike the other pages, Next and Prior go straight to the wizard's paging, not through the
    // presenter.
    Click(nextEnabled, "btnNext", [this] { NextPage(); });
}

void CHeadlessPickPublicKeyPage::ClickPrior()
{
    Click(priorEnabled, "btnPrior", [this] { PriorPage(); });
}

// ---- The public-key library ---------------------------------------------------

CErrorState CScriptedPkiPageAccess::GetKeySizeLimit(CDynHalvornHelper& helper, const uint8_t* keyIds,
                                                    uint32_t& limit_)
{
    // Keeps exactly 64 bytes of key ids, so the caller's buffer must hold at least that many. It
    // then returns the scripted limit and answer.
    calls.push_back(SCall{&helper, std::vector<uint8_t>(keyIds, keyIds + 64)});
    limit_ = limit;
    return answer;
}

CErrorState CScriptedPkiPageAccess::QuerySessionRefresh(CDynHalvornHelper&, bool& refresh)
{
    // Each call appends its letter to `order`, so tests can check the sequence of calls, such as
    // "qre".
    order += 'q';
    // A refresh is wanted only when the scripted answer is kHalvornOk and queryFlag is non-zero.
    refresh = queryAnswer == kHalvornOk && queryFlag != 0;
    return MapHalvornResult(queryAnswer);
}

CErrorState CScriptedPkiPageAccess::RefreshSession(CDynHalvornHelper&)
{
    order += 'r';
    return {};
}

std::string CScriptedPkiPageAccess::AnswerText(CDynHalvornHelper&, int32_t answer)
{
    return "answer " + std::to_string(answer);
}

CErrorState CScriptedPkiPageAccess::EnumKeys(CDynHalvornHelper&, SPubKeyInfo* infos, uint32_t& count,
                                             SKeySelectors selectors)
{
    order += 'e';
    // Records whether a buffer was given, the count passed in and the selectors.
    enumCalls.push_back({infos != nullptr, count, selectors});
    // An enumeration that was not scripted fails the test and answers kHalvornMissingEntry.
    if (enumAnswers.empty()) {
        ADD_FAILURE() << "an enumeration the test did not script";
        return MapHalvornResult(kHalvornMissingEntry);
    }
    const SEnumAnswer next = enumAnswers.front();
    enumAnswers.pop_front();
    if (infos != nullptr) {
        // Copies no more records than count allows. With 3 records scripted and count 2, 2 are
        // written.
        const size_t written = std::min<size_t>(next.records.size(), count);
        std::copy_n(next.records.begin(), written, infos);
    }
    // count is set to the scripted count whether or not a buffer was given, so a call without a
    // buffer learns the size.
    count = next.count;
    return MapHalvornResult(next.answer);
}

SPubKeyInfo KeyRecord(const std::vector<uint8_t>& id, std::string_view name, uint32_t bits, std::string_view location,
                      std::string_view algorithm)
{
    // The record is zeroed first. The id and each text field are cut to the field's size.
    SPubKeyInfo record{};
    std::copy_n(id.begin(), std::min(id.size(), sizeof record.keyId), record.keyId);
    const auto put = [](char* field, size_t size, std::string_view text) {
        std::copy_n(text.begin(), std::min(text.size(), size), field);
    };
    put(record.name, sizeof record.name, name);
    put(record.algorithm, sizeof record.algorithm, algorithm);
    put(record.location, sizeof record.location, location);
    // needsLogin and the two reserved fields are set to 1.
    record.needsLogin = 1;
    record.reserved1 = 1;
    record.keyBits = bits;
    record.reserved3 = 1;
    return record;
}

// ---- Options and the wizard ----------------------------------------------------

void SetOptions(const std::vector<SOption>& options)
{
    using namespace Win32;
    (void)RegDeleteTreeA(HKEY_CURRENT_USER, kQvtOptionsKey);
    (void)RegDeleteKeyA(HKEY_CURRENT_USER, kQvtOptionsKey);
    // Both deletes ignore their results, so an absent key is fine. An empty list leaves the key
    // absent.
    if (options.empty())
        return;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kQvtOptionsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    for (const SOption& option : options) {
        const std::string text = std::to_string(option.value);
        // A text option is stored as its decimal string, with the terminator counted in the size;
        // any other option is stored as the value's own bytes as a DWORD.
        const LONG written =
            option.asText
                ? RegSetValueExA(key, option.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                 static_cast<DWORD>(text.size() + 1))
                : RegSetValueExA(key, option.name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&option.value),
                                 sizeof option.value);
        EXPECT_EQ(written, ERROR_SUCCESS) << option.name;
    }
    RegCloseKey(key);
}

SProtectionWizard::SProtectionWizard(CDynHalvornHelper* helper)
{
    // The key page fails the test if it is initialized with no public-key helper in the context.
    keyPage.onInitialize = [this](CScriptedPage&) { EXPECT_NE(context.pkiHelper, nullptr) << "the key page"; };
    context.contextType = FILE_DISK_IMAGE_CONTEXT;
    context.pkiHelper = helper;
    // The public key is the starting choice exactly when a helper is given.
    context.trueIfUsePubKey = helper != nullptr;
    context.wizardPages = {&first, &encryptType, &keyPage, &cipher, &passphrase, &last};
    context.wizardPageCount = 6;
}

} // namespace Qvt::test
