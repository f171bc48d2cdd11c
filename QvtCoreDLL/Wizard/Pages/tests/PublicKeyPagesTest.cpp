// The key list and the key page, headless: the rows from the library's
// records, whatever counts and texts it answers; the chosen key's
// identifier and the Next button; the session's search; and the list over
// the real library and SoftHSM2 tokens, judged by pkcs11-tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "External/Halvorn/tests/TokenFixture.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Win32/tests/RegistryText.h"
#include "QvtCoreDLL/Settings/InstallFolder.h"
#include "QvtCoreDLL/Settings/Pkcs11ModuleSetting.h"
#include "QvtCoreDLL/Wizard/Pages/tests/ProtectionPagesTesting.h"
#include "Shared/include/Halvorn/DynHalvornHelper.h"
#include "Shared/include/Halvorn/KeyInfoText.h"
#include "TestSupport/MemoryHook.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

using test::CScriptedPkiPageAccess;
using test::KeyRecord;

// Pads the given bytes with zeros to the key-field size. For example, Id({0x01, 0x02, 0x03}) is
// those three bytes followed by zeros, the same value KeyRecord stores for that identifier.
std::vector<uint8_t> Id(std::initializer_list<uint8_t> bytes)
{
    std::vector<uint8_t> id(bytes);
    id.resize(kPublicKeyIdSize, 0);
    return id;
}

// The identifier these tests expect in the context whenever no row is chosen, and a given
// identifier that must select nothing.
const std::vector<uint8_t> kZeroId(kPublicKeyIdSize, 0);

// KeyInfoText is given a whole fixed field. It reads up to the first zero or, when there is none,
// to the field's end. It never reads past the field, and it turns bytes that are not well-formed
// UTF-8 into the replacement sequences counted in each case.
TEST(KeyInfoText, ReadsWithinItsFieldAndShowsWhatIsNotUtf8AsReplacement)
{
    // Expected texts as Python's bytes.decode("utf-8", "replace") gives them
    // (for these bytes one U+FFFD per byte outside a well-formed sequence).
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        const char* name;
        std::string field; // the whole field
        std::string text;
    } cases[] = {
        {"up to the zero", std::string("Key A\0junk", 10), "Key A"},
        {"Chinese", "卡一", "卡一"},
        {"no zero: the whole field", std::string(8, 'n'), std::string(8, 'n')},
        {"a character cut by the field's end", "\xE5\x8D\xA1\xE4", "卡" + r},
        {"a byte that begins nothing", "a\xFF" "b", "a" + r + "b"},
        {"an overlong form", "\xC0\xAF", r + r},
        {"a surrogate", "\xED\xA0\x80", r + r + r},
        {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"four bytes", "\xF0\x9F\x94\x91", "\xF0\x9F\x94\x91"},
    };
    // The field's full size is passed, so a field with no zero, such as eight 'n' bytes, is read
    // exactly to its end.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KeyInfoText(c.field.data(), c.field.size()), c.text);
    }
}

// The answer of one enumeration.
CScriptedPkiPageAccess::SEnumAnswer Answer(uint32_t count, std::vector<SPubKeyInfo> records = {},
                                           int32_t answer = kHalvornOk)
{
    // With no records and kHalvornOk, Answer(3) scripts the first, count-only enumeration. The
    // records go to the second enumeration.
    return {answer, count, std::move(records)};
}

TEST(PubKeyList, ListsTheRecordsSortedAndSelectsTheGivenKey)
{
    const SPubKeyInfo beta = KeyRecord(Id({0x0B}), "beta");
    const SPubKeyInfo alpha = KeyRecord(Id({0x0A}), "Alpha", 1024, "Card 2");
    const SPubKeyInfo gamma = KeyRecord(Id({0x0C}), "gamma");
    const SPubKeyInfo zero = KeyRecord(kZeroId, "zero");
    const SPubKeyInfo twinA = KeyRecord(Id({0x0D}), "twin a");
    const SPubKeyInfo twinB = KeyRecord(Id({0x0D}), "twin b");
    const auto key = [](const char* name) { return KeyRecord(Id({0x01}), name); };
    // `records` gives each shown row's index in the answered array. For {beta, alpha, gamma}, the
    // sorted rows Alpha, beta, gamma are records {1, 0, 2}. `selected` is a record index too:
    // Id({0x0C}) selects gamma, record 2. The sort ignores case and keeps equal names in record
    // order: b(0), B(1) and a(2) give a, b, B. When the count grows, the empty third record's name
    // "" sorts first.
    const struct {
        const char* name;
        std::vector<CScriptedPkiPageAccess::SEnumAnswer> answers;
        std::vector<uint8_t> given; // the identifiers to select; none: null
        std::vector<std::string> rows;
        std::vector<uint32_t> records; // of the rows
        std::optional<uint32_t> selected;
        CErrorState result;
    } cases[] = {
        {"three keys by name, case aside", {Answer(3), Answer(3, {beta, alpha, gamma})}, {},
         {"Alpha", "beta", "gamma"}, {1, 0, 2}, {}, {}},
        {"equal names in record order", {Answer(3), Answer(3, {key("b"), key("B"), key("a")})}, {},
         {"a", "b", "B"}, {2, 0, 1}, {}, {}},
        {"the given key selected", {Answer(3), Answer(3, {beta, alpha, gamma})}, Id({0x0C}),
         {"Alpha", "beta", "gamma"}, {1, 0, 2}, 2, {}},
        {"a key not found: nothing selected", {Answer(2), Answer(2, {beta, alpha})}, Id({0x0E}),
         {"Alpha", "beta"}, {1, 0}, {}, {}},
        {"zeros name no key, though a record carries them", {Answer(2), Answer(2, {zero, beta})}, kZeroId,
         {"beta", "zero"}, {1, 0}, {}, {}},
        {"two records of one identifier: the first", {Answer(3), Answer(3, {beta, twinA, twinB})}, Id({0x0D}),
         {"beta", "twin a", "twin b"}, {0, 1, 2}, 1, {}},
        // The library had room for 2 records and wrote 2; the array holds 3,
        // the third an empty record.
        {"the count grows from 2 to 5", {Answer(2), Answer(5, {beta, alpha, gamma, zero, twinA})}, {},
         {"", "Alpha", "beta"}, {2, 1, 0}, {}, {}},
        {"the count shrinks from 2 to 1", {Answer(2), Answer(1, {beta})}, Id({0x0B}), {"beta"}, {0}, 0, {}},
        {"no keys", {Answer(0), Answer(0)}, Id({0x0B}), {}, {}, {}, {}},
        {"the count: cancelled", {Answer(3, {}, 1)}, {}, {}, {}, {}, CErrorState(-99987, 0)},
        {"the count: wrong PIN", {Answer(3, {}, -499989)}, {}, {}, {}, {}, CErrorState(-99940, 0)},
        {"the records: buffer too small", {Answer(3), Answer(4, {beta}, -499995)}, {}, {}, {}, {},
         CErrorState(-99980, 0)},
        {"the records: another failure", {Answer(3), Answer(3, {beta}, -499972)}, {}, {}, {}, {},
         CErrorState(-99500, static_cast<uint32_t>(-499972))},
        {"no entry point", {Answer(0, {}, kHalvornMissingEntry)}, {}, {}, {}, {},
         CErrorState(-99500, static_cast<uint32_t>(kHalvornMissingEntry))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedPkiPageAccess pki;
        pki.enumAnswers.assign(c.answers.begin(), c.answers.end());
        test::CHeadlessPubKeyList list(pki);
        CDynHalvornHelper helper;
        // With no identifiers the model is given a null pointer rather than the data of an empty
        // vector. In that case nothing may be selected.
        const uint8_t* given = c.given.empty() ? nullptr : c.given.data();
        // The selectors {8, 1, 7} are passed through unchanged to every enumeration, as the loop
        // below checks.
        EXPECT_EQ(list.model.FillKeyList(helper, given, 1, {8, 1, 7}), c.result);
        EXPECT_EQ(list.Names(), c.rows);
        std::vector<uint32_t> records;
        for (const SPubKeyRow& row : list.rows)
            records.push_back(row.record);
        EXPECT_EQ(records, c.records);
        EXPECT_EQ(list.selected, c.selected);
        // KeyCount follows the rows shown. It stays 0 after each failure case and equals the key
        // count otherwise.
        EXPECT_EQ(list.model.KeyCount(), c.rows.size());
        EXPECT_TRUE(pki.enumAnswers.empty()) << "an enumeration was left out";
        // First the count, then the records with room for that count.
        ASSERT_GE(pki.enumCalls.size(), 1u);
        EXPECT_FALSE(pki.enumCalls[0].withArray);
        if (pki.enumCalls.size() == 2) {
            EXPECT_TRUE(pki.enumCalls[1].withArray);
            // The records are asked for with room for the first answer's count. In "the count
            // grows from 2 to 5", this call is given 2, which is why only beta and alpha came
            // back.
            EXPECT_EQ(pki.enumCalls[1].count, c.answers[0].count);
        }
        for (const auto& call : pki.enumCalls)
            EXPECT_EQ(std::vector<uint32_t>({call.selectors.first, call.selectors.second, call.selectors.third}),
                      std::vector<uint32_t>({8, 1, 7}));
    }
}

// Every text fills its field with no zero, and another record follows directly in the array. A row
// that read one byte beyond its field would show text from "next".
TEST(PubKeyList, ARowShowsItsRecordsFieldsAndNoByteBeyond)
{
    // Every text fills its field without a zero; the record after it in
    // the array is another key.
    SPubKeyInfo full = KeyRecord(Id({0x01}), std::string(129, 'n'), 0xFFFFFFFF, std::string(129, 'l'),
                                 std::string(17, 'a'));
    const SPubKeyInfo next = KeyRecord(Id({0x02}), "next", 1024, "卡一");
    CScriptedPkiPageAccess pki;
    pki.enumAnswers = {Answer(2), Answer(2, {full, next})};
    test::CHeadlessPubKeyList list(pki);
    CDynHalvornHelper helper;
    ASSERT_EQ(list.model.FillKeyList(helper, nullptr, 0, {8, 1, 7}), CErrorState());
    // "next" sorts before the 129 'n' bytes ('e' < 'n'), so the full record is row 1. A size of
    // 0xFFFFFFFF shows as unsigned decimal.
    ASSERT_EQ(list.rows.size(), 2u);
    const SPubKeyRow& row = list.rows[1];
    EXPECT_EQ(row.name, std::string(129, 'n'));
    EXPECT_EQ(row.algorithm, std::string(17, 'a'));
    EXPECT_EQ(row.size, "4294967295");
    EXPECT_EQ(row.location, std::string(129, 'l'));
    EXPECT_EQ(list.rows[0].name, "next");
    EXPECT_EQ(list.rows[0].size, "1024");
    EXPECT_EQ(list.rows[0].location, "卡一");
}

// The first fill lists two keys. The second fill's count, 0x7FFFFFFF, needs an array that cannot
// be had. That fill then returns an error, leaves no rows from the first fill, and does not ask
// for any records.
TEST(PubKeyList, ACountTheArrayCannotHoldLeavesTheListEmpty)
{
    CScriptedPkiPageAccess pki;
    pki.enumAnswers = {Answer(2), Answer(2, {KeyRecord(Id({1}), "old"), KeyRecord(Id({2}), "older")}),
                       Answer(0x7FFFFFFF)};
    test::CHeadlessPubKeyList list(pki);
    CDynHalvornHelper helper;
    ASSERT_EQ(list.model.FillKeyList(helper, nullptr, 0, {8, 1, 7}), CErrorState());
    EXPECT_EQ(list.rows.size(), 2u);
    {
        // The hook makes allocation fail only inside this block, so the first fill and the checks
        // after the block allocate normally.
        test::ScopedMemoryHook hook;
        hook.FailAllocation(1);
        EXPECT_EQ(list.model.FillKeyList(helper, nullptr, 0, {8, 1, 7}), CErrorState(-99998, 0));
    }
    EXPECT_TRUE(list.rows.empty());
    EXPECT_EQ(list.model.KeyCount(), 0u);
    EXPECT_EQ(pki.enumCalls.size(), 3u) << "no records asked for without room";
}

// The key page as a file-disk wizard runs it for a public key: a first page,
// the key page, the cipher page's stand-in and a last page.
struct SKeyWizard {
    // `access`: the library the page asks; none: `pki`.
    explicit SKeyWizard(bool publicKey = true, IPkiPageAccess* access = nullptr) : keyPage(access ? *access : pki)
    {
        // Four pages, the key page between the first page and the cipher page's placeholder. The
        // key page takes part only when trueIfUsePubKey is set. The helper and `pki` are declared
        // before `keyPage`, so they are already constructed when the key page's constructor
        // receives `pki`.
        context.contextType = FILE_DISK_IMAGE_CONTEXT;
        context.pkiHelper = &helper;
        context.trueIfUsePubKey = publicKey;
        context.wizardPages = {&first, &keyPage, &cipher, &last};
        context.wizardPageCount = 4;
    }
    bool Run(std::function<void()> user) { return harness.Run(context, std::move(user)); }
    // The library answers each showing of the page with `records`.
    void Lists(const std::vector<SPubKeyInfo>& records, int showings = 1)
    {
        // Each showing uses two answers, a count and then the records, both with the full size of
        // `records`.
        for (int i = 0; i < showings; ++i) {
            pki.enumAnswers.push_back(Answer(static_cast<uint32_t>(records.size())));
            pki.enumAnswers.push_back(Answer(static_cast<uint32_t>(records.size()), records));
        }
    }
    // The identifier the page last wrote into the context, as a byte vector for comparisons.
    std::vector<uint8_t> Chosen() const { return {context.publicKeyId.begin(), context.publicKeyId.end()}; }

    CDynHalvornHelper helper;
    CScriptedPkiPageAccess pki;
    test::CScriptedPage first{"设置文件硬盘参数"};
    test::CHeadlessPickPublicKeyPage keyPage;
    test::CScriptedPage cipher{"设置加密参数"};
    test::CScriptedPage last{"设置镜像文件"};
    WizardContext context;
    test::CWizardHarness harness;
};

const SPubKeyInfo kKeyA = KeyRecord(Id({0x01, 0x02, 0x03}), "Key A");
const SPubKeyInfo kKeyB = KeyRecord(Id({0x07}), "Key B", 1024);
const SPubKeyInfo kZeroKey = KeyRecord(kZeroId, "All zero", 1024, "Card 3");

// Without a public key, Next on the first page goes straight to the cipher placeholder, and Prior
// comes straight back. An empty order shows that no query, refresh or enumeration was made.
TEST(PickPublicKeyPage, TakesPartForAPublicKeyOnly)
{
    SKeyWizard wizard(false);
    wizard.Run([&] {
        wizard.first.NextPage();
        EXPECT_EQ(wizard.harness.visible, &wizard.cipher);
        wizard.cipher.PriorPage();
        EXPECT_EQ(wizard.harness.visible, &wizard.first);
        wizard.first.CancelWizard();
    });
    EXPECT_EQ(wizard.pki.order, "") << "the library was asked";
}

// "All zero" carries the all-zero identifier. Choosing it leaves the context as an empty-space
// click does, with Next off, while any other key turns Next on. The step indexes are rows in
// sorted order: 0 All zero, 1 Key A, 2 Key B.
TEST(PickPublicKeyPage, TheSelectedKeyIsTheChoiceAndNextNeedsOne)
{
    SKeyWizard wizard;
    wizard.Lists({kKeyB, kZeroKey, kKeyA});
    wizard.Run([&] {
        wizard.first.NextPage();
        test::CHeadlessPickPublicKeyPage& page = wizard.keyPage;
        ASSERT_EQ(page.list.Names(), (std::vector<std::string>{"All zero", "Key A", "Key B"}));
        EXPECT_FALSE(page.list.selected.has_value());
        EXPECT_TRUE(page.priorEnabled);
        EXPECT_FALSE(page.nextEnabled);

        const struct {
            const char* name;
            std::optional<size_t> click; // a row; none: empty space
            std::vector<uint8_t> chosen;
            bool next;
        } steps[] = {
            {"Key B", 2, Id({0x07}), true},
            {"Key A in its place", 1, Id({0x01, 0x02, 0x03}), true},
            {"empty space", std::nullopt, kZeroId, false},
            {"a key whose identifier is zeros", 0, kZeroId, false},
            {"Key B again", 2, Id({0x07}), true},
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(step.name);
            if (step.click.has_value())
                page.list.ClickRow(*step.click);
            else
                page.list.ClickEmptySpace();
            EXPECT_EQ(wizard.Chosen(), step.chosen);
            EXPECT_EQ(page.nextEnabled, step.next);
        }
        page.ClickNext();
        EXPECT_EQ(wizard.harness.visible, &wizard.cipher);
        wizard.first.CancelWizard();
    });
}

// Key B is chosen at row 1 the first time. The second showing answers it as record 0 and sorts it
// to row 0, so the selection follows the identifier, not the row's position.
TEST(PickPublicKeyPage, AReturnShowsTheChosenKeyAndGoesOnAtOnce)
{
    SKeyWizard wizard;
    // The second showing finds the keys in another order.
    wizard.Lists({kKeyA, kKeyB});
    wizard.Lists({kKeyB, kKeyA});
    wizard.Run([&] {
        wizard.first.NextPage();
        test::CHeadlessPickPublicKeyPage& page = wizard.keyPage;
        page.list.ClickRow(1);
        page.ClickNext();
        wizard.cipher.PriorPage();
        ASSERT_EQ(wizard.harness.visible, &page);
        EXPECT_EQ(page.list.selected, 0u);
        EXPECT_EQ(wizard.Chosen(), Id({0x07}));
        EXPECT_TRUE(page.nextEnabled);
        // The list's own selection reported nothing: the choice stands.
        page.ClickNext();
        EXPECT_EQ(wizard.harness.visible, &wizard.cipher);
        wizard.first.CancelWizard();
    });
}

// The order records the calls to the scripted library. "qree" is a query, a refresh, then the
// count and record enumerations. The refresh happens only when the query answers kHalvornOk with a
// nonzero flag; a failed query or a missing entry point skips it.
TEST(PickPublicKeyPage, TheTokensAreSearchedAgainWhenTheLibrarySaysSo)
{
    const struct {
        const char* name;
        int32_t queryAnswer;
        uint32_t flag;
        std::string order; // q query, r search, e enumeration
    } cases[] = {
        {"flag set", kHalvornOk, 1, "qree"},
        {"flag clear", kHalvornOk, 0, "qee"},
        {"the query fails", -499972, 1, "qee"},
        {"no entry point", kHalvornMissingEntry, 1, "qee"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SKeyWizard wizard;
        wizard.pki.queryAnswer = c.queryAnswer;
        wizard.pki.queryFlag = c.flag;
        wizard.Lists({kKeyA});
        wizard.Run([&] {
            wizard.first.NextPage();
            EXPECT_EQ(wizard.keyPage.list.Names(), std::vector<std::string>{"Key A"});
            wizard.first.CancelWizard();
        });
        EXPECT_EQ(wizard.pki.order, c.order);
    }
}

// A failed count enumeration consumes the only answer, leaves no rows and Next off, but Prior
// still returns to the first page.
TEST(PickPublicKeyPage, AFailedListLeavesNextOffAndTheWayBackOpen)
{
    SKeyWizard wizard;
    wizard.pki.enumAnswers = {Answer(0, {}, -499972)};
    wizard.Run([&] {
        wizard.first.NextPage();
        test::CHeadlessPickPublicKeyPage& page = wizard.keyPage;
        EXPECT_TRUE(page.list.rows.empty());
        EXPECT_FALSE(page.nextEnabled);
        page.ClickPrior();
        EXPECT_EQ(wizard.harness.visible, &wizard.first);
        wizard.first.CancelWizard();
    });
}

// Reaching the key page with no helper in the context must raise the assertion with this text. The
// wizard is then cancelled so Run ends.
TEST(PickPublicKeyPage, NeedsTheCallersHolder)
{
    SKeyWizard wizard;
    wizard.context.pkiHelper = nullptr;
    wizard.Run([&] {
        test::ExpectAssertion([&] { wizard.first.NextPage(); }, "context.pkiHelper != nullptr");
        wizard.first.CancelWizard();
    });
}

// The real binding over SoftHSM2 tokens from the fixture, where pkcs11-tool lists five keys. Each
// row is mapped back to its record through row.record, so it can be compared by identifier hex,
// location, label and size.
TEST(PickPublicKeyPage, ListsTheKeysPkcs11ToolShows)
{
    const Halvorn::test::CTokenFixture tokens;
    const std::set<Halvorn::test::SToolKey> expected = Halvorn::test::ToolListedKeys();
    ASSERT_EQ(expected.size(), 5u);

    Halvorn::test::CSoftHsmCallback callback;
    SKeyWizard wizard(true, &HalvornPkiPageAccess());
    wizard.helper.SetLibraryPath(Halvorn::test::WindowsPath(HALVORN_LIBRARY));
    wizard.helper.SetCallback(&callback);
    test::CHeadlessPickPublicKeyPage& page = wizard.keyPage;
    const std::vector<uint8_t> keyB = Halvorn::test::KeyB();
    wizard.Run([&] {
        wizard.first.NextPage();
        std::set<Halvorn::test::SToolKey> listed;
        for (const SPubKeyRow& row : page.list.rows) {
            const SPubKeyInfo& record = page.list.model.Record(row.record);
            listed.insert({Halvorn::test::RawIdHex(record.keyId), row.location, row.name,
                           static_cast<uint32_t>(std::stoul(row.size))});
            EXPECT_EQ(row.algorithm, "RSA");
        }
        EXPECT_EQ(listed, expected);

        // Key B: its CKA_ID, padded with zeros.
        const auto rowOfKeyB = std::find_if(page.list.rows.begin(), page.list.rows.end(),
                                            [](const SPubKeyRow& row) { return row.name == "Key B"; });
        ASSERT_NE(rowOfKeyB, page.list.rows.end());
        EXPECT_EQ(rowOfKeyB->location, "卡一");
        // The row index is the iterator's distance from the first row, because ClickRow takes a
        // position in the shown order.
        page.list.ClickRow(static_cast<size_t>(rowOfKeyB - page.list.rows.begin()));
        EXPECT_EQ(wizard.Chosen(), keyB);
        page.ClickNext();

        // Back: listed again, Key B selected.
        wizard.cipher.PriorPage();
        ASSERT_TRUE(page.list.selected.has_value());
        EXPECT_EQ(page.list.rows.size(), expected.size());
        EXPECT_EQ(wizard.Chosen(), keyB);
        EXPECT_TRUE(page.nextEnabled);
        wizard.first.CancelWizard();
    });
    // One search over both showings: the return to the page lists again without another search.
    EXPECT_EQ(callback.searches, 1);
}

// An empty list says why in the line under it; a list with keys says nothing.
TEST(PickPublicKeyPage, AnEmptyListSaysWhy)
{
    // Each status is a fixed text followed by the module path. For an unusable module, the
    // parenthesised part is the scripted AnswerText, "answer <value>", for the library's code.
    const struct {
        const char* name;
        std::string module;
        std::vector<CScriptedPkiPageAccess::SEnumAnswer> answers;
        std::string status;
    } cases[] = {
        {"no module at all", "", {Answer(0), Answer(0)}, kNoPkcs11ModuleText},
        {"no module, and the library fails", "", {Answer(0, {}, -499972)}, kNoPkcs11ModuleText},
        {"a module without keys", "Z:\\usr\\lib\\资料\\p11.so", {Answer(0), Answer(0)},
         std::string(kNoKeysListedText) + "Z:\\usr\\lib\\资料\\p11.so"},
        {"a module without a token", "Z:\\usr\\lib\\资料\\p11.so", {Answer(0, {}, kHalvornNoToken)},
         std::string(kNoKeysListedText) + "Z:\\usr\\lib\\资料\\p11.so"},
        {"a module file that is none", "Z:\\opt\\p11.so", {Answer(0, {}, kHalvornNotModule)},
         std::string(kUnusableModuleText) + "Z:\\opt\\p11.so (answer -499974)"},
        {"keys listed", "Z:\\p11.so", {Answer(1), Answer(1, {kKeyA})}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SKeyWizard wizard;
        std::string stored;
        // The path is stored as code page 936, as the setting holds it. The page's status shows it
        // back in UTF-8.
        ASSERT_TRUE(Text::Cp936FromUtf8(c.module, stored).IsntError());
        wizard.keyPage.UseModuleSetting(stored);
        wizard.pki.enumAnswers = {c.answers.begin(), c.answers.end()};
        wizard.Run([&] {
            wizard.first.NextPage();
            EXPECT_EQ(wizard.keyPage.status, c.status);
            wizard.keyPage.ClickPrior();
            wizard.first.CancelWizard();
        });
    }

    // A failed listing names the library's own reason.
    SKeyWizard wizard;
    wizard.keyPage.UseModuleSetting("Z:\\p11.so");
    wizard.pki.enumAnswers = {Answer(0, {}, -499972)};
    wizard.Run([&] {
        wizard.first.NextPage();
        EXPECT_EQ(wizard.keyPage.status, std::string(kKeyListFailedText) + "answer -499972");
        wizard.first.CancelWizard();
    });
}

// Without "PKCS11DLL" the library is told the machine's PKCS#11 proxy; a
// setting of the user's or the machine's comes first.
TEST(Pkcs11Module, WithoutASettingTheMachinesProxyIsUsed)
{
    // The proxy path must exist for the fallback. A machine PKCS11DLL value then replaces it, and
    // a user value replaces the machine's.
    const std::string proxy = Pkcs11ProxyModule();
    ASSERT_FALSE(proxy.empty()) << "p11-kit's proxy module is not installed";
    EXPECT_EQ(Pkcs11ModuleSetting(), proxy);
    ASSERT_TRUE(Win32::testing::SetRegistryText(Win32::HKEY_LOCAL_MACHINE, kQvtProductKey, "PKCS11DLL",
                                                "Z:\\opt\\machine.so"));
    EXPECT_EQ(Pkcs11ModuleSetting(), "Z:\\opt\\machine.so");
    ASSERT_TRUE(Win32::testing::SetRegistryText(Win32::HKEY_CURRENT_USER, kQvtProductKey, "PKCS11DLL",
                                                "Z:\\opt\\user.so"));
    EXPECT_EQ(Pkcs11ModuleSetting(), "Z:\\opt\\user.so");
}

// The session the core's callback opens without a setting: through the
// proxy, the SoftHSM2 tokens' keys are listed as pkcs11-tool lists them.
class CProxySessionCallback final : public IDynHalvornCallback {
public:
    // Opens the session on the helper's slot with whatever Pkcs11ModuleSetting gives, which is the
    // proxy when no PKCS11DLL value is set.
    int32_t RefreshSession(CDynHalvornHelper* holder) override
    {
        return CDynHalvorn::Call(holder->GetBinding()->HalvornOpenSession, holder->SessionSlot(),
                                 Pkcs11ModuleSetting().c_str());
    }
    // Every passphrase prompt is refused, because listing public keys must not need one.
    int32_t AskKeyPassphrase(CDynHalvornHelper*, uint8_t*, uint32_t*, uint32_t, const uint8_t*,
                             SHalvornPromptOptions*) override
    {
        return kHalvornPromptFailed;
    }
};

// p11-kit's proxy answering with no token at all (SoftHSM2 with no token
// made, no card in a reader): the search finds none, which the line under
// the list says as a status, as it says a module that is not there.
TEST(PickPublicKeyPage, AProxyWithoutATokenOrAMissingModuleIsAStatus)
{
    // A SoftHSM2 configuration whose token directory is empty. SOFTHSM2_CONF is overwritten (the
    // last argument to setenv) so that SoftHSM2 behind the proxy finds no token.
    const std::filesystem::path empty = std::filesystem::path(test::StateRootPath()) / "softhsm";
    std::filesystem::create_directories(empty / "tokens");
    std::ofstream(empty / "softhsm2.conf") << "directories.tokendir = " << (empty / "tokens").string()
                                           << "\nobjectstore.backend = file\n";
    ::setenv("SOFTHSM2_CONF", (empty / "softhsm2.conf").c_str(), 1);
    // The proxy path in UTF-8, to build the expected status for the "no token" case.
    std::string proxy;
    ASSERT_TRUE(Text::Utf8FromCp936(Pkcs11ModuleSetting(), proxy).IsntError());

    const struct {
        const char* name;
        std::string setting; // "PKCS11DLL", none when empty
        std::string status;
    } cases[] = {
        {"no token", "", std::string(kNoKeysListedText) + proxy},
        {"no module file", "Z:\\opt\\缺少\\p11.so",
         std::string(kUnusableModuleText) + "Z:\\opt\\缺少\\p11.so (找不到 PKCS#11 模块文件)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string stored;
        ASSERT_TRUE(Text::Cp936FromUtf8(c.setting, stored).IsntError());
        // An empty setting writes nothing, so the "no token" case opens the session through the
        // proxy.
        if (!stored.empty()) {
            ASSERT_TRUE(Win32::testing::SetRegistryText(Win32::HKEY_CURRENT_USER, kQvtProductKey, "PKCS11DLL", stored));
        }
        CProxySessionCallback callback;
        SKeyWizard wizard(true, &HalvornPkiPageAccess());
        wizard.helper.SetLibraryPath(Halvorn::test::WindowsPath(HALVORN_LIBRARY));
        wizard.helper.SetCallback(&callback);
        wizard.Run([&] {
            wizard.first.NextPage();
            EXPECT_TRUE(wizard.keyPage.list.rows.empty());
            EXPECT_EQ(wizard.keyPage.status, c.status);
            EXPECT_FALSE(wizard.keyPage.nextEnabled);
            wizard.first.CancelWizard();
        });
    }
    ::unsetenv("SOFTHSM2_CONF");
}

// The proxy may also list keys from the machine's other modules. So each key pkcs11-tool shows
// must appear exactly once, not as the whole set, and no status is shown.
TEST(PickPublicKeyPage, ListsTheTokensKeysThroughTheProxyWithoutASetting)
{
    const Halvorn::test::CTokenFixture tokens;
    const std::set<Halvorn::test::SToolKey> expected = Halvorn::test::ToolListedKeys();
    ASSERT_FALSE(expected.empty());

    CProxySessionCallback callback;
    SKeyWizard wizard(true, &HalvornPkiPageAccess());
    wizard.helper.SetLibraryPath(Halvorn::test::WindowsPath(HALVORN_LIBRARY));
    wizard.helper.SetCallback(&callback);
    test::CHeadlessPickPublicKeyPage& page = wizard.keyPage;
    wizard.Run([&] {
        wizard.first.NextPage();
        std::set<Halvorn::test::SToolKey> listed;
        for (const SPubKeyRow& row : page.list.rows) {
            const SPubKeyInfo& record = page.list.model.Record(row.record);
            listed.insert({Halvorn::test::RawIdHex(record.keyId), row.location, row.name,
                           static_cast<uint32_t>(std::stoul(row.size))});
        }
        // The proxy may carry the machine's other modules too.
        for (const Halvorn::test::SToolKey& key : expected)
            EXPECT_EQ(listed.count(key), 1u) << key.label;
        EXPECT_EQ(page.status, "");
        wizard.first.CancelWizard();
    });
}

} // namespace
} // namespace Qvt
