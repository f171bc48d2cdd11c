// The progress dialog offscreen with works of the test's own: the work runs
// once from the first tick, whatever it pumps; its pair ends the dialog with
// OK or Cancel; the reports set the controls their flags name and pump
// messages; Cancel, Escape and the close box are seen at the report after
// the one during which they came; a close before the work begins ends the
// dialog with -99987 and the work never runs.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QTimer>

#include <functional>
#include <vector>

#include "Platform/Ui/UiApplication.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "QvtFsDLL/FsProgressForm.h"

namespace Qvt {
namespace {

using Ui::test::CDialogDriver;

// The test's work as a work procedure: the data is the function to run.
using Work = std::function<CErrorState(TfrmFsProgress&)>;
struct SWork {
    TfrmFsProgress* dialog;
    Work work;
};

CErrorState RunWork(void* data)
{
    auto* work = static_cast<SWork*>(data);
    return work->work(*work->dialog);
}

class FsProgressForm : public ::testing::Test {
protected:
    FsProgressForm() { Ui::AdoptApplication(&Ui::test::TestApplication()); }

    // Runs `work` under a new dialog; `onShow` answers the dialog when it
    // shows. Keeps the dialog's modal result and its controls' last state.
    CErrorState Run(Work work, CDialogDriver::Handler onShow = [](QWidget&) {})
    {
        TfrmFsProgress dialog;
        CDialogDriver driver;
        driver.Expect("frmFsProgress", std::move(onShow));
        SWork data{&dialog, std::move(work)};
        const CErrorState result = dialog.RunWithProgress(&RunWork, &data);
        modalResult = dialog.ModalResult();
        fileName = dialog.findChild<QLabel*>(QStringLiteral("lblFileName"))->text();
        subProgress = dialog.findChild<QProgressBar*>(QStringLiteral("pbSubProgress"))->value();
        progress = dialog.findChild<QProgressBar*>(QStringLiteral("pbProgress"))->value();
        return result;
    }

    int modalResult = -1;
    QString fileName;
    int subProgress = -1;
    int progress = -1;
};

TEST_F(FsProgressForm, AWorkThatSucceedsEndsWithOkAndRunsOnceWhateverItPumps)
{
    int runs = 0;
    const CErrorState result = Run([&](TfrmFsProgress& dialog) {
        ++runs;
        // Longer than a tick, pumping all the while.
        QElapsedTimer elapsed;
        elapsed.start();
        while (elapsed.elapsed() < 500)
            EXPECT_TRUE(dialog.UpdateProgress(FS_PROGRESS_MEMBER, "", 1, 0).IsntError());
        return CErrorState();
    });
    EXPECT_TRUE(result.IsntError());
    EXPECT_EQ(modalResult, Ui::mrOk);
    EXPECT_EQ(runs, 1);
}

TEST_F(FsProgressForm, AFailedWorkEndsWithCancelAndItsPair)
{
    const std::pair<const char*, Work> cases[] = {
        {"returned", [](TfrmFsProgress&) { return CErrorState(eQvtError_FileWrite, 28); }},
        {"thrown", [](TfrmFsProgress&) -> CErrorState { throw CComboError(eQvtError_FileWrite, 28); }},
    };
    for (const auto& [name, work] : cases) {
        SCOPED_TRACE(name);
        const CErrorState result = Run(work);
        EXPECT_EQ(result, CErrorState(eQvtError_FileWrite, 28));
        EXPECT_EQ(modalResult, Ui::mrCancel);
    }
}

TEST_F(FsProgressForm, ReportsSetTheControlsTheirFlagsName)
{
    struct SStep {
        uint32_t flags;
        const char* text;
        uint32_t member;
        uint32_t overall;
        const char* fileName;
        int subProgress;
        int progress;
    };
    // Values are taken as they come, also when a bar goes back.
    const SStep steps[] = {
        {14, "", 0, 0, "", 0, 0},
        {2, "读我.txt", 55, 66, "读我.txt", 0, 0},
        {4, "x", 37, 66, "读我.txt", 37, 0},
        {12, "x", 100, 33, "读我.txt", 100, 33},
        {8, "", 100, 20, "读我.txt", 100, 20},
        {0, "y", 1, 1, "读我.txt", 100, 20},
        {6, "第二个文件", 0, 0, "第二个文件", 0, 20},
    };
    EXPECT_EQ(Run([&](TfrmFsProgress& dialog) {
        for (const SStep& step : steps) {
            SCOPED_TRACE(step.flags);
            EXPECT_TRUE(dialog.UpdateProgress(step.flags, step.text, step.member, step.overall).IsntError());
            EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("lblFileName"))->text(),
                      QString::fromUtf8(step.fileName));
            EXPECT_EQ(dialog.findChild<QProgressBar*>(QStringLiteral("pbSubProgress"))->value(), step.subProgress);
            EXPECT_EQ(dialog.findChild<QProgressBar*>(QStringLiteral("pbProgress"))->value(), step.progress);
        }
        return CErrorState();
    }), CErrorState());
}

TEST_F(FsProgressForm, ALongNameKeepsItsStartAndEnd)
{
    const std::string name = "文件夹\\" + std::string(300, 'n') + "\\最后.txt";
    EXPECT_EQ(Run([&](TfrmFsProgress& dialog) { return dialog.UpdateProgress(FS_PROGRESS_TEXT, name.c_str(), 0, 0); }),
              CErrorState());
    EXPECT_TRUE(fileName.startsWith(QStringLiteral("文件夹"))) << fileName.toStdString();
    EXPECT_TRUE(fileName.endsWith(QStringLiteral("最后.txt"))) << fileName.toStdString();
    EXPECT_LT(fileName.size(), 100);
}

// Cancel, Escape and the close box, each arriving while a report pumps
// messages: that report still succeeds, the next answers -99987, and so
// does every later one, a report with flags 0 included.
TEST_F(FsProgressForm, CancelIsSeenAtTheNextReport)
{
    const std::pair<const char*, std::function<void(TfrmFsProgress&)>> ways[] = {
        {"Cancel", [](TfrmFsProgress& dialog) { CDialogDriver::Click(dialog, "btnCancel"); }},
        {"Escape", [](TfrmFsProgress& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); }},
        {"close box", [](TfrmFsProgress& dialog) { dialog.close(); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.first);
        const std::function<void(TfrmFsProgress&)>& cancel = way.second;
        std::vector<CErrorState> answers;
        const CErrorState result = Run([&](TfrmFsProgress& dialog) {
            for (uint32_t percent = 0; percent <= 100; percent += 10) {
                if (percent == 50)
                    QTimer::singleShot(0, &dialog, [&dialog, &cancel] { cancel(dialog); });
                const CErrorState answer = dialog.UpdateProgress(FS_PROGRESS_MEMBER, "", percent, 0);
                answers.push_back(answer);
                if (answer.IsError())
                    break;
            }
            EXPECT_EQ(dialog.UpdateProgress(0, "", 0, 0), CErrorState(eQvtError_Cancelled));
            EXPECT_TRUE(dialog.isVisible()) << "the dialog stays until the work ends";
            return answers.back();
        });
        EXPECT_EQ(result, CErrorState(eQvtError_Cancelled));
        EXPECT_EQ(modalResult, Ui::mrCancel);
        ASSERT_EQ(answers.size(), 7u) << "the report at 50 % succeeds, the one at 60 % does not";
        EXPECT_TRUE(answers[5].IsntError());
        EXPECT_EQ(subProgress, 60);
    }
}

TEST_F(FsProgressForm, AReportWithNoFlagsStillPumpsMessages)
{
    EXPECT_EQ(Run([](TfrmFsProgress& dialog) {
        bool delivered = false;
        QTimer::singleShot(0, &dialog, [&delivered] { delivered = true; });
        EXPECT_TRUE(dialog.UpdateProgress(0, "", 0, 0).IsntError());
        EXPECT_TRUE(delivered);
        return CErrorState();
    }), CErrorState());
}

TEST_F(FsProgressForm, ClosingBeforeTheFirstTickRunsNoWork)
{
    bool ran = false;
    const CErrorState result = Run(
        [&](TfrmFsProgress&) {
            ran = true;
            return CErrorState();
        },
        [](QWidget& dialog) { dialog.close(); });
    EXPECT_EQ(result, CErrorState(eQvtError_Cancelled));
    EXPECT_FALSE(ran);
}

} // namespace
} // namespace Qvt
