// The wizard frame and the progress page on screen (offscreen): the frame's
// size, every way to close it reaching the current page, the stirring of
// the run's random pool, the page colour, and a creator on a real worker
// thread stopped by the user at a random report.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTableWidget>

#include <atomic>
#include <memory>
#include <random>
#include <string>

#include "Platform/Ui/tests/UiTestSupport.h"
#include "QvtCoreDLL/Wizard/Frame/CreatingProgressForm.h"
#include "QvtCoreDLL/Wizard/Frame/CreatorWorker.h"
#include "QvtCoreDLL/Wizard/Frame/NewImageWizardForm.h"
#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"
#include "QvtCoreDLL/Wizard/Frame/WizardPageForm.h"
#include "QvtCoreDLL/Wizard/Frame/WizardServices.h"
#include "QvtCoreDLL/Wizard/tests/WizardTesting.h"

namespace Qvt {
namespace {

using Ui::test::CDialogDriver;

// Counts every cancel request and refuses it unless allowCancel is set. When allowed, it defers to
// the base page, which closes the run.
class TTestPage final : public TWizardPageForm {
public:
    explicit TTestPage(const SWizardServices& services)
        : TWizardPageForm("frmTestPage", QStringLiteral("测试页"), services)
    {
        SetDescription(QStringLiteral("请设置参数.\n\n设置完毕继续向导，请单击下一步按钮."));
    }
    bool CancelThisPage() override
    {
        ++cancelRequests;
        return allowCancel ? TWizardPageForm::CancelThisPage() : false;
    }
    int cancelRequests = 0;
    bool allowCancel = false;
};

class WizardForms : public ::testing::Test {
protected:
    // The Qt application must exist before any widget is built.
    WizardForms() { Ui::test::TestApplication(); }
};

TEST_F(WizardForms, EveryWayToCloseTheFrameAsksTheCurrentPage)
{
    test::CFakeWizardServices fakes;
    TfrmNewImageWizard frame;
    TTestPage first(fakes.services);
    TTestPage second(fakes.services);
    WizardContext context;
    context.wizardPages = {&first, &second};
    context.wizardPageCount = 2;
    frame.SetTitle("硬盘镜像");

    CDialogDriver driver;
    driver.Expect("frmNewImageWizard", [&](QWidget& window) {
        // The frame has a fixed size of 427×326, and the current page fills all of it.
        EXPECT_EQ(window.size(), QSize(427, 326));
        EXPECT_EQ(window.minimumSize(), window.maximumSize());
        EXPECT_EQ(window.windowTitle(), QStringLiteral("硬盘镜像 - 测试页"));
        EXPECT_EQ(first.geometry(), QRect(0, 0, 427, 326));
        EXPECT_TRUE(first.isVisible());
        EXPECT_FALSE(second.isVisible());
        EXPECT_FALSE(first.findChild<QPushButton*>("btnPrior")->isEnabled());
        CDialogDriver::Click(first, "btnNext");
        EXPECT_TRUE(second.isVisible());
        EXPECT_TRUE(second.findChild<QPushButton*>("btnPrior")->isEnabled());
        EXPECT_FALSE(second.findChild<QPushButton*>("btnNext")->isEnabled());

        // Escape, the window's close and the Cancel button each reach the second page's
        // CancelThisPage. The first two are refused, so the window stays up. The third is allowed
        // and closes the run as cancelled, and the first page is never asked.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        EXPECT_EQ(second.cancelRequests, 1);
        window.close();
        EXPECT_EQ(second.cancelRequests, 2);
        EXPECT_TRUE(window.isVisible());
        second.allowCancel = true;
        CDialogDriver::Click(second, "btnCancel");
    });
    EXPECT_FALSE(frame.Execute(context));
    EXPECT_EQ(second.cancelRequests, 3);
    EXPECT_EQ(first.cancelRequests, 0);
    EXPECT_EQ(context.error, CErrorState(-99987, 0));
    EXPECT_FALSE(frame.isVisible());
}

// Qt deletes a widget's children along with it, so the page surviving the frame's destruction with
// no parent shows that the frame handed it back.
TEST_F(WizardForms, TheFrameLeavesItsPagesToWhoeverMadeThem)
{
    test::CFakeWizardServices fakes;
    TTestPage page(fakes.services);
    page.allowCancel = true;
    auto frame = std::make_unique<TfrmNewImageWizard>();
    WizardContext context;
    context.wizardPages = {&page};
    context.wizardPageCount = 1;
    CDialogDriver driver;
    driver.Expect("frmNewImageWizard", [](QWidget& window) { window.close(); });
    EXPECT_FALSE(frame->Execute(context));
    frame.reset();
    EXPECT_EQ(page.parent(), nullptr);
}

TEST_F(WizardForms, KeysAndMouseMovesOverAPageStirTheRunsPool)
{
    test::CFakeWizardServices fakes;
    test::CSpyRandomPool spy;
    // The same keys and mouse move run once with the spy's pool and once with no pool. With no
    // pool nothing is stirred, and the run still works.
    for (CQvtGlobalRandomPool* pool : {&spy.Pool(), static_cast<CQvtGlobalRandomPool*>(nullptr)}) {
        SCOPED_TRACE(pool != nullptr ? "with a pool" : "without a pool");
        TfrmNewImageWizard frame;
        TTestPage page(fakes.services);
        page.allowCancel = true;
        WizardContext context;
        context.wizardPages = {&page};
        context.wizardPageCount = 1;
        context.randomPool = pool;
        CDialogDriver driver;
        driver.Expect("frmNewImageWizard", [&](QWidget& window) {
            EXPECT_FALSE(spy.Stirred());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_A);
            EXPECT_EQ(spy.Stirred(), pool != nullptr) << "key";
            QTest::mouseMove(&page, QPoint(200, 200));
            EXPECT_EQ(spy.Stirred(), pool != nullptr) << "mouse";
            window.close();
        });
        EXPECT_FALSE(frame.Execute(context));
    }
}

// A change to the application palette reaches an existing page. autoFillBackground makes the page
// paint that window colour, and restoring the palette restores the colour.
TEST_F(WizardForms, PagesTakeTheApplicationsWindowColour)
{
    test::CFakeWizardServices fakes;
    TTestPage page(fakes.services);
    const QPalette original = QApplication::palette();
    QPalette changed = original;
    changed.setColor(QPalette::Window, QColor(0x33, 0x66, 0x99));
    QApplication::setPalette(changed);
    QApplication::processEvents();
    EXPECT_EQ(page.palette().color(QPalette::Window), QColor(0x33, 0x66, 0x99));
    EXPECT_TRUE(page.autoFillBackground());
    QApplication::setPalette(original);
    QApplication::processEvents();
    EXPECT_EQ(page.palette().color(QPalette::Window), original.color(QPalette::Window));
}

// Runs a two-page wizard on screen whose progress page runs `work` on a
// worker; `onShown` acts as the user once the frame is up.
struct SThreadedWizard {
    // processCallback runs `work` on a worker through RunCreatorOnWorker, with "创建失败" as the
    // failure line. The callback's param is `this`, so the struct must not move once built.
    explicit SThreadedWizard(std::function<void(CCreatorWorker&)> work_) : work(std::move(work_))
    {
        context.wizardPages = {&first, &progress};
        context.wizardPageCount = 2;
        context.processCallback = [](WizardContext& c, void* param) {
            RunCreatorOnWorker(c, "创建失败", static_cast<SThreadedWizard*>(param)->work);
        };
        context.processCallbackParam = this;
    }

    std::function<void(CCreatorWorker&)> work;
    test::CFakeWizardServices fakes;
    TfrmNewImageWizard frame;
    TTestPage first{fakes.services};
    // The progress page runs on its real seams rather than the fakes.
    TfrmCreatingProgress progress; // the real seams
    WizardContext context;
};

TEST_F(WizardForms, AStopConfirmedAtARandomReportEndsTheWorkerWithItsLinesInOrder)
{
    // The worker would send 20000 reports; the user stops it at a random one
    // of the first 100, so that 200 runs take seconds: what the runs race is
    // the stop, its question and the end of the worker, not the count.
    constexpr int kReports = 20000;
    constexpr int kLatestStop = 100;
    constexpr int kRuns = 200;
    // The seed is traced so that a failing sequence of stops can be replayed.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for (int run = 0; run < kRuns; ++run) {
        // `working` is true only while the worker body runs. It must be false once Execute
        // returns, so the worker ended before the frame did.
        std::atomic<bool> working{false};
        SThreadedWizard wizard([&](CCreatorWorker& worker) {
            working = true;
            for (int i = 0; i < kReports; ++i) {
                // A true answer from Notify means the user confirmed the stop. The worker then
                // records the cancel and leaves its loop.
                if (worker.Notify(kNotifyInformation, 0, std::to_string(i))) {
                    worker.Context().error.SetError(-99987, 0);
                    break;
                }
            }
            working = false;
        });
        const int stopAt = std::uniform_int_distribution<int>(1, kLatestStop)(random);
        auto* lines = wizard.progress.findChild<QTableWidget*>("lvStatusMessage");
        ASSERT_NE(lines, nullptr);
        // When the table reaches stopAt rows, the Cancel click is queued with a zero timer instead
        // of being clicked inside the rowsInserted handler.
        QObject::connect(lines->model(), &QAbstractItemModel::rowsInserted, lines, [&] {
            if (lines->rowCount() == stopAt)
                QTimer::singleShot(0, &wizard.progress, [&] { CDialogDriver::Click(wizard.progress, "btnCancel"); });
        });
        CDialogDriver driver;
        driver.Expect("frmNewImageWizard", [&](QWidget&) {
            // Next shows the progress page, which runs the worker. Once the run is over, a second
            // Cancel closes the frame.
            CDialogDriver::Click(wizard.first, "btnNext");
            // The run ended; the page stays until Cancel once more.
            EXPECT_TRUE(wizard.progress.isVisible());
            CDialogDriver::Click(wizard.progress, "btnCancel");
        });
        // The confirmation box is answered Yes, which stops the worker.
        driver.Expect("MessageBox", [](QWidget& box) { CDialogDriver::Click(box, "btnYes"); });
        EXPECT_FALSE(wizard.frame.Execute(wizard.context));
        EXPECT_FALSE(working);
        EXPECT_EQ(wizard.context.error, CErrorState(-99987, 0));
        const int count = lines->rowCount();
        // Reports already on their way after the stop still arrive, so there are more lines than
        // stopAt. Fewer than kReports arrive because the worker stopped.
        EXPECT_GT(count, stopAt);
        EXPECT_LT(count, kReports);
        // Line i must read i, which proves no report was lost, repeated or reordered.
        for (int i = 0; i < count; ++i) {
            if (lines->item(i, 1)->text() != QString::number(i)) {
                ADD_FAILURE() << "run " << run << ": line " << i << " reads "
                              << lines->item(i, 1)->text().toStdString();
                break;
            }
        }
        // The loop stops at the first failing run instead of repeating a failure up to 200 times.
        if (HasFailure())
            break;
    }
}

} // namespace
} // namespace Qvt
