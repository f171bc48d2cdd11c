// The self-extractor's progress dialog between reports that come faster
// than its interval: the first report is shown at once, later ones wait
// for the interval (their messages too) and then show the latest of each
// control; the pause shows what is pending; Cancel is answered at the next
// report, shown or not.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include <chrono>
#include <functional>
#include <thread>

#include "Platform/Ui/UiApplication.h"
#include "Platform/Ui/testing/UiTestSupport.h"
#include "QvtFsStub/ExtractDialogs.h"

namespace Qvt {
namespace {

using namespace std::chrono_literals;
using Ui::test::CDialogDriver;

// What the dialog shows: the name, the member bar, the overall bar.
struct SShown {
    QString name;
    int member;
    int overall;
    bool operator==(const SShown&) const = default;
};

void PrintTo(const SShown& shown, std::ostream* out)
{
    *out << shown.name.toStdString() << " " << shown.member << " " << shown.overall;
}

class ExtractProgress : public ::testing::Test {
protected:
    ExtractProgress() { Ui::AdoptApplication(&Ui::test::TestApplication()); }

    // Runs `work` under a host with `interval`; the dialog is the active
    // modal window while the work runs.
    CErrorState Run(std::chrono::milliseconds interval, const std::function<CErrorState(IExtractHost&)>& work,
                    CDialogDriver::Handler onShow = [](QWidget&) {})
    {
        CDialogExtractHost host(interval);
        CDialogDriver driver;
        driver.Expect("frmFsProgress", std::move(onShow));
        struct SData {
            CDialogExtractHost* host;
            const std::function<CErrorState(IExtractHost&)>* work;
        } data{&host, &work};
        return host.RunWithProgress("进度", [](void* p) {
            auto* d = static_cast<SData*>(p);
            return (*d->work)(*d->host);
        }, &data);
    }

    static SShown Shown()
    {
        QWidget* dialog = QApplication::activeModalWidget();
        return {dialog->findChild<QLabel*>(QStringLiteral("lblFileName"))->text(),
                dialog->findChild<QProgressBar*>(QStringLiteral("pbSubProgress"))->value(),
                dialog->findChild<QProgressBar*>(QStringLiteral("pbProgress"))->value()};
    }
};

TEST_F(ExtractProgress, ReportsWithinTheIntervalWaitAndThePauseShowsTheLatest)
{
    EXPECT_EQ(Run(1h, [](IExtractHost& host) {
        bool delivered = false;
        QTimer::singleShot(0, QApplication::activeModalWidget(), [&delivered] { delivered = true; });
        EXPECT_TRUE(host.UpdateProgress(14, "", 0, 0).IsntError());
        EXPECT_TRUE(delivered) << "the first report handles the messages";
        delivered = false;
        QTimer::singleShot(0, QApplication::activeModalWidget(), [&delivered] { delivered = true; });
        EXPECT_TRUE(host.UpdateProgress(6, "报告.txt", 0, 0).IsntError());
        EXPECT_TRUE(host.UpdateProgress(4, "", 100, 0).IsntError());
        EXPECT_TRUE(host.UpdateProgress(12, "", 100, 50).IsntError());
        EXPECT_TRUE(host.UpdateProgress(6, "资料.bin", 0, 0).IsntError());
        EXPECT_TRUE(host.UpdateProgress(4, "", 40, 0).IsntError());
        EXPECT_FALSE(delivered);
        EXPECT_EQ(Shown(), (SShown{"", 0, 0}));
        host.Pause(0);
        EXPECT_TRUE(delivered);
        EXPECT_EQ(Shown(), (SShown{"资料.bin", 40, 50}));
        return CErrorState();
    }), CErrorState());
}

TEST_F(ExtractProgress, AReportAfterTheIntervalShowsTheLatestOfEachControl)
{
    EXPECT_EQ(Run(20ms, [](IExtractHost& host) {
        EXPECT_TRUE(host.UpdateProgress(14, "", 0, 0).IsntError());
        EXPECT_TRUE(host.UpdateProgress(6, "报告.txt", 0, 0).IsntError());
        EXPECT_TRUE(host.UpdateProgress(12, "", 100, 50).IsntError());
        std::this_thread::sleep_for(30ms);
        EXPECT_TRUE(host.UpdateProgress(4, "", 30, 0).IsntError());
        EXPECT_EQ(Shown(), (SShown{"报告.txt", 30, 50}));
        return CErrorState();
    }), CErrorState());
}

// Cancel arrives while the first report handles the messages: every later
// report answers -99987, those the dialog does not show included.
TEST_F(ExtractProgress, CancelIsAnsweredAtTheNextReport)
{
    EXPECT_EQ(Run(1h, [](IExtractHost& host) {
        QWidget* dialog = QApplication::activeModalWidget();
        QTimer::singleShot(0, dialog, [dialog] { CDialogDriver::Click(*dialog, "btnCancel"); });
        EXPECT_TRUE(host.UpdateProgress(14, "", 0, 0).IsntError());
        EXPECT_EQ(host.UpdateProgress(4, "", 10, 0), CErrorState(eQvtError_Cancelled));
        return host.UpdateProgress(0, "", 0, 0);
    }), CErrorState(eQvtError_Cancelled));
}

// With no interval, every report is shown as it comes.
TEST_F(ExtractProgress, NoIntervalShowsEveryReport)
{
    EXPECT_EQ(Run(0ms, [](IExtractHost& host) {
        EXPECT_TRUE(host.UpdateProgress(14, "", 0, 0).IsntError());
        EXPECT_TRUE(host.UpdateProgress(6, "报告.txt", 0, 0).IsntError());
        EXPECT_EQ(Shown(), (SShown{"报告.txt", 0, 0}));
        EXPECT_TRUE(host.UpdateProgress(4, "", 70, 0).IsntError());
        EXPECT_EQ(Shown(), (SShown{"报告.txt", 70, 0}));
        return CErrorState();
    }), CErrorState());
}

} // namespace
} // namespace Qvt
