// The key page on screen (offscreen): the list shows the library's keys
// sorted by name, clicks on its rows and into its empty space reach the
// page's choice, Next follows it, and a return shows the chosen key.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <vector>

#include "Platform/Ui/tests/UiTestSupport.h"
#include "QvtCoreDLL/Wizard/Frame/NewImageWizardForm.h"
#include "QvtCoreDLL/Wizard/Pages/PickPublicKeyForm.h"
#include "QvtCoreDLL/Wizard/Pages/tests/ProtectionPagesTesting.h"
#include "Shared/include/Halvorn/DynHalvornHelper.h"

namespace Qvt {
namespace {

using Ui::test::CDialogDriver;

// Builds a key identifier the size of a record's key field: `first` in the first byte and zeros
// after it. For example, Id(0x0B) equals the padded identifier KeyRecord stores for "Key B", and
// so equals the context's identifier once that row is clicked.
std::vector<uint8_t> Id(uint8_t first)
{
    std::vector<uint8_t> id(kPublicKeyIdSize, 0);
    id[0] = first;
    return id;
}

// A control that cannot be found counts as disabled instead of being dereferenced, so a misnamed
// button fails the expectation and does not crash.
bool Enabled(QWidget& form, const char* name)
{
    QWidget* control = CDialogDriver::Find(form, name);
    return control != nullptr && control->isEnabled();
}

// The click goes to the viewport because visualItemRect returns the item rectangles in viewport
// coordinates.
void ClickAt(QTreeWidget* list, QPoint point)
{
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, point);
}

TEST(PublicKeyForms, ClicksOnTheListChooseTheKey)
{
    Ui::test::TestApplication();
    test::CFakeWizardServices fakes;
    test::CScriptedPkiPageAccess pki;
    const std::vector<SPubKeyInfo> keys{test::KeyRecord(Id(0x0B), "Key B", 1024),
                                        test::KeyRecord(Id(0x0A), "Key A", 2048, "Card 2")};
    // Each showing of the page enumerates twice: once for the count with no records, then for the
    // records. The page is shown twice, forward and on the return, so four answers are queued, and
    // the final check confirms every one was asked for.
    for (int showing = 0; showing < 2; ++showing) {
        pki.enumAnswers.push_back({kHalvornOk, 2, {}});
        pki.enumAnswers.push_back({kHalvornOk, 2, keys});
    }

    TfrmNewImageWizard frame;
    TWizardPageForm first("frmFirst", QStringLiteral("第一页"), fakes.services);
    TfrmPickPublicKey page(fakes.services, pki);
    TWizardPageForm last("frmLast", QStringLiteral("最后一页"), fakes.services);
    CDynHalvornHelper helper;
    WizardContext context;
    context.contextType = FILE_DISK_IMAGE_CONTEXT;
    context.pkiHelper = &helper;
    context.trueIfUsePubKey = true;
    context.wizardPages = {&first, &page, &last};
    context.wizardPageCount = 3;
    // Copies the identifier the page wrote into the context, so each click's choice can be
    // compared as a byte vector.
    const auto chosen = [&] { return std::vector<uint8_t>(context.publicKeyId.begin(), context.publicKeyId.end()); };

    CDialogDriver driver;
    // The driver runs this body once the wizard frame is on screen. The body drives the wizard
    // with real clicks and cancels it at the end so Execute returns.
    driver.Expect("frmNewImageWizard", [&](QWidget&) {
        CDialogDriver::Click(first, "btnNext");
        ASSERT_TRUE(page.isVisible());
        auto* list = dynamic_cast<QTreeWidget*>(CDialogDriver::Find(page, "lvPubKeyList"));
        ASSERT_NE(list, nullptr);
        EXPECT_TRUE(list->hasFocus());
        // The rows are sorted by name: "Key A" comes first although the library answered "Key B"
        // first.
        ASSERT_EQ(list->topLevelItemCount(), 2);
        EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("Key A"));
        EXPECT_EQ(list->topLevelItem(0)->text(3), QStringLiteral("Card 2"));
        EXPECT_EQ(list->topLevelItem(1)->text(2), QStringLiteral("1024"));
        EXPECT_EQ(list->topLevelItem(1)->text(3), QStringLiteral("卡一"));
        EXPECT_FALSE(Enabled(page, "btnNext"));

        const struct {
            const char* name;
            int row; // -1: empty space below the rows
            std::vector<uint8_t> chosen;
            bool next;
        } clicks[] = {
            {"Key B", 1, Id(0x0B), true},
            {"Key A", 0, Id(0x0A), true},
            {"empty space", -1, std::vector<uint8_t>(kPublicKeyIdSize, 0), false},
            {"Key B again", 1, Id(0x0B), true},
        };
        for (const auto& click : clicks) {
            SCOPED_TRACE(click.name);
            // An empty-space click lands 20 pixels below the last row's bottom edge, at its
            // horizontal centre, where no item lies.
            const QRect lastRow = list->visualItemRect(list->topLevelItem(1));
            ClickAt(list, click.row < 0 ? QPoint(lastRow.center().x(), lastRow.bottom() + 20)
                                        : list->visualItemRect(list->topLevelItem(click.row)).center());
            EXPECT_EQ(chosen(), click.chosen);
            EXPECT_EQ(Enabled(page, "btnNext"), click.next);
        }
        CDialogDriver::Click(page, "btnNext");
        EXPECT_FALSE(page.isVisible());

        // Back: Key B selected again, Next on at once.
        CDialogDriver::Click(last, "btnPrior");
        ASSERT_TRUE(page.isVisible());
        // The return shows the page again with the second pair of answers. The page selects Key B
        // again from the context's identifier, without any click.
        ASSERT_NE(list->currentItem(), nullptr);
        EXPECT_EQ(list->currentItem()->text(0), QStringLiteral("Key B"));
        EXPECT_TRUE(list->currentItem()->isSelected());
        EXPECT_EQ(chosen(), Id(0x0B));
        EXPECT_TRUE(Enabled(page, "btnNext"));
        first.CancelWizard();
    });
    (void)frame.Execute(context);
    // An empty queue means both showings asked for exactly the scripted enumerations, no more and
    // no fewer.
    EXPECT_TRUE(pki.enumAnswers.empty());
}

} // namespace
} // namespace Qvt
