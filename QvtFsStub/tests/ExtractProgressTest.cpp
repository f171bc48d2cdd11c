// The self-extractor's progress dialog over reports that come faster than
// anyone reads them: the first, each piece of a large member and the last
// are shown at once (so the closing pause shows the full bars), and Cancel
// is answered within a large member.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include <functional>

#include "Platform/Ui/UiApplication.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "QvtFsStub/ExtractDialogs.h"

namespace Qvt {
namespace {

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

    // Runs `work` under the program's host; the dialog is the active modal
    // window while the work runs.
    CErrorState Run(const std::function<CErrorState(IExtractHost&)>& work,
                    CDialogDriver::Handler onShow = [](QWidget&) {})
    {
        CDialogExtractHost host;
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

// A run of small members: the first report and the last (the full bars the
// closing pause shows) reach the dialog as they come, and so does each
// piece of a large member.
TEST_F(ExtractProgress, TheFirstReportEachPieceAndTheLastAreShownAtOnce)
{
    EXPECT_EQ(Run([](IExtractHost& host) {
        EXPECT_TRUE(host.UpdateProgress(6, "报告.txt", 0, 0).IsntError());
        EXPECT_EQ(Shown(), (SShown{"报告.txt", 0, 0}));
        EXPECT_TRUE(host.UpdateProgress(4, "", 37, 0).IsntError());
        EXPECT_EQ(Shown(), (SShown{"报告.txt", 37, 0}));
        for (uint32_t done = 1; done <= 200; ++done) {
            EXPECT_TRUE(host.UpdateProgress(6, "资料.bin", 0, 0).IsntError());
            EXPECT_TRUE(host.UpdateProgress(4, "", 100, 0).IsntError());
            EXPECT_TRUE(host.UpdateProgress(12, "", 100, done / 2).IsntError());
        }
        EXPECT_EQ(Shown(), (SShown{"资料.bin", 100, 100}));
        host.Pause(0);
        return CErrorState();
    }), CErrorState());
}

// Cancel arrives while a piece of a large member is shown: the next piece
// answers -99987, and so does every report after it.
TEST_F(ExtractProgress, CancelIsAnsweredAtTheNextPiece)
{
    EXPECT_EQ(Run([](IExtractHost& host) {
        QWidget* dialog = QApplication::activeModalWidget();
        EXPECT_TRUE(host.UpdateProgress(6, "large.bin", 0, 0).IsntError());
        QTimer::singleShot(0, dialog, [dialog] { CDialogDriver::Click(*dialog, "btnCancel"); });
        EXPECT_TRUE(host.UpdateProgress(4, "", 10, 0).IsntError());
        EXPECT_EQ(host.UpdateProgress(4, "", 20, 0), CErrorState(eQvtError_Cancelled));
        return host.UpdateProgress(0, "", 0, 0);
    }), CErrorState(eQvtError_Cancelled));
}

} // namespace
} // namespace Qvt
