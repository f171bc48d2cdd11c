// The self-extracting program with no archive behind it (the stub as it is
// shipped, or any other program): it says that the archive's header is not
// there before it asks for a passphrase or a folder, and extracts nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Platform/Ui/UiApplication.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "QvtFsStub/ExtractDialogs.h"
#include "Shared/FsArchive/tests/ArchiveTestSupport.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

namespace fs = std::filesystem;
using Ui::test::CDialogDriver;

class BareStub : public test::ArchiveTest {};

TEST_F(BareStub, SaysThereIsNoArchiveBeforeAskingAnything)
{
    Ui::AdoptApplication(&Ui::test::TestApplication());
    const fs::path root = test::StateRootPath();
    const fs::path tooShort = root / "短.run";
    std::ofstream(tooShort) << "#!";
    const fs::path bare = QVT_FSSTUB;
    const fs::path before = fs::current_path();
    fs::current_path(root);

    for (const fs::path& program : {bare, tooShort}) {
        SCOPED_TRACE(program.string());
        CDialogDriver driver; // any passphrase question would be unexpected
        driver.Expect("MessageBox", [](QWidget& box) {
            EXPECT_EQ(box.windowTitle(), QStringLiteral("Ormavel"));
            EXPECT_TRUE(Ui::test::ShowsText(box, QStringLiteral("重要的数据头不存在")));
            // The stub carries no skins: the built-in look only.
            fs::create_directories(QVT_SCREENSHOT_DIR);
            for (const std::string& problem :
                 Ui::test::GrabAndCheck(box, QStringLiteral(QVT_SCREENSHOT_DIR "/bare-stub-builtin.png")))
                ADD_FAILURE() << problem;
            CDialogDriver::Click(box, "btnOK");
        });
        EXPECT_EQ(ExtractProgramArchive(program.string()), CErrorState(eQvtError_HeaderMissing));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1) << "nothing extracted";
    fs::current_path(before);
}

} // namespace
} // namespace Qvt
