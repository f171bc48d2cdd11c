// The shell extension's engine against the real helper server program,
// started on demand as the registered local server: its liveness, image
// types, passphrases answered from a script, the wait message around work,
// an archive that the Python reference reads, the recent images, the wiper
// and the doctor reached, and its end when the last client has gone.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <thread>

#include "Platform/Com/Activation.h"
#include "Platform/Com/Guid.h"
#include "Platform/Com/Marshal.h"
#include "Platform/Com/tests/ComTestSupport.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Text/WindowsPath.h"
#include "Platform/Win32/RegistryApi.h"
#include "Platform/Win32/tests/RegistryText.h"
#include "QvtCoreDLL/ImageDatabase/QvtImageDatabase.h"
#include "QvtShellExt/ShellExtEngine.h"
#include "TestSupport/ShellCommand.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

namespace fs = std::filesystem;
using namespace Qvt::Win32;

// Converts a host path to its Windows form; a failed conversion fails the test but still returns.
std::string WindowsForm(const std::string& host)
{
    std::string windows;
    EXPECT_FALSE(Text::WindowsPathFromHost(host, windows).IsError());
    return windows;
}

// The same as the engine and the image database take it (UTF-8).
CUtf8Text Utf8WindowsForm(const std::string& host)
{
    CUtf8Text utf8;
    EXPECT_EQ(Text::ToUtf8(CCp936Text(WindowsForm(host)), utf8), CErrorState());
    return utf8;
}

class HelperProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mRoot = test::StateRootPath();
        // Registered as "/RegServer" does it, and the installation folder
        // the helper finds the archive builder in.
        const test::CommandResult registered = test::RunCommand(std::string(QVT_EXTHLPR) + " /RegServer");
        ASSERT_EQ(registered.exitCode, 0) << registered.output;
        ASSERT_TRUE(Win32::testing::SetRegistryText(HKEY_LOCAL_MACHINE, "Software\\Brennix\\Qvtarken", "QVTROOT",
                                                    WindowsForm(QVT_INSTALL_FOLDER)));
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("QVT_EXTHLPR_ANSWERS", (mRoot + "/answers").c_str(), 1);
    }

    // Overwrites the script file that QVT_EXTHLPR_ANSWERS, set in SetUp, names for the helper
    // started later.
    void Answers(const std::string& lines) { std::ofstream(mRoot + "/answers") << lines; }

    // The helper's pid, through a proxy of our own.
    static pid_t HelperPid()
    {
        Com::CComPtr<ICoExtHlpr> helper;
        // Returns 0 when no instance can be created, which the test asserts against.
        if (CoCreateInstance(CLSID_CoExtHlpr, nullptr, CLSCTX_LOCAL_SERVER, IID_ICoExtHlpr, helper.OutVoid()) != S_OK)
            return 0;
        return Com::ObjectProcessId(helper.Get());
    }

    std::string mRoot;
};

TEST_F(HelperProcessTest, PassphrasesComeFromTheHelpersPromptAndTheServerEndsWithItsLastClient)
{
    // The first prompt gets the text and the second is cancelled.
    Answers("秘密 pass\nCANCEL\n");
    pid_t helperPid = 0;
    {
        CShellExtEngine engine; // no driver host here: its error is the driver's
        char buffer[255];
        EXPECT_EQ(engine.GetPassphrase(buffer, sizeof buffer), CErrorState());
        std::string expected;
        ASSERT_FALSE(Text::Cp936FromUtf8("秘密 pass", expected).IsError());
        // The engine hands the passphrase back in code page 936, so the expected bytes are
        // converted the same way.
        EXPECT_EQ(std::string(buffer), expected);
        // The script's CANCEL line comes back as the cancelled pair.
        EXPECT_EQ(engine.GetPassphrase(buffer, sizeof buffer), CErrorState(eQvtError_Cancelled, 0));

        uint32_t type = 0;
        EXPECT_TRUE(engine.QueryImageType(CUtf8Text("Z:\\no\\such.qvt"), type).IsError());

        // The work records its value and sets an error, so the test sees both that it ran with 9
        // and that its pair comes back through RunWithWaitMessage.
        const auto work = [](CErrorState* error, void* context, uint32_t value) {
            *static_cast<uint32_t*>(context) = value;
            error->SetError(-99100, 7);
        };
        uint32_t seen = 0;
        EXPECT_EQ(engine.RunWithWaitMessage("请稍候", 9, work, &seen), CErrorState(-99100, 7));
        EXPECT_EQ(seen, 9u);
        // Read while the engine is still alive, so the server is still running.
        helperPid = HelperPid();
        ASSERT_NE(helperPid, 0);
    }
    // Leaving the block destroyed the engine, the helper's last client here.
    EXPECT_TRUE(Com::test::WaitForProcessEnd(helperPid)) << "the helper ends once its clients have gone";
}

TEST_F(HelperProcessTest, AnArchiveBuiltThroughTheHelperReadsWithThePythonReference)
{
    const std::string source = mRoot + "/source.txt";
    std::ofstream(source) << "through the helper";
    const std::string target = mRoot + "/out.qfs";
    {
        CShellExtEngine engine;
        uint32_t handle = 0;
        ASSERT_EQ(engine.CreateArchive(handle, "secret"), CErrorState());
        EXPECT_EQ(engine.AddArchiveMember(handle, CUtf8Text("source.txt"), Utf8WindowsForm(source), 0x5A2C6E1F, 0x20),
                  CErrorState());
        // handle + 100 was never issued on this connection.
        EXPECT_EQ(engine.AddArchiveMember(handle + 100, CUtf8Text("x"), Utf8WindowsForm(source), 0, 0x20),
                  CErrorState(eQvtError_InvalidArgument, 0))
            << "an unknown handle is refused";
        EXPECT_EQ(engine.BuildArchive(handle, Utf8WindowsForm(target), false), CErrorState());
        EXPECT_EQ(engine.FreeArchive(handle), CErrorState());
        // The first FreeArchive removed the handle, so the second is refused.
        EXPECT_EQ(engine.FreeArchive(handle), CErrorState(eQvtError_InvalidArgument, 0));
    }
    fs::create_directories(mRoot + "/members");
    // The reference reader writes each member to a numbered file, and member 0 must hold the
    // source's text.
    const test::CommandResult read = test::RunCommand(std::string(QVT_PYTHON) + " " + QVT_FSARCHIVE_REF + " read " +
                                                      target + " --passphrase " + "736563726574" +
                                                      " --layout 1 --members " + mRoot + "/members");
    ASSERT_EQ(read.exitCode, 0) << read.output;
    std::ifstream member(mRoot + "/members/0");
    std::string content((std::istreambuf_iterator<char>(member)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "through the helper");
}

TEST_F(HelperProcessTest, RecentImagesOfOneNameAreBothListedByTheirKind)
{
    std::vector<std::string> stored;
    // Two ISOs with one file name in different folders, so the list must keep both.
    for (const char* folder : {"a", "b"}) {
        const std::string iso = mRoot + "/" + folder + "/same.iso";
        fs::create_directories(mRoot + "/" + folder);
        const test::CommandResult made = test::RunCommand("xorriso -outdev '" + iso + "' -volid SAME 2>&1");
        ASSERT_EQ(made.exitCode, 0) << made.output;
        stored.push_back(Utf8WindowsForm(iso).Bytes());
    }
    {
        // The user's image database: the two ISOs, and a file that is gone.
        CQvtImageDatabase database;
        ASSERT_EQ(database.Load(), CErrorState());
        // A missing file sits between the two ISOs and does not appear in the lists read below.
        for (const std::string& path : {stored[0], std::string("Z:\\gone\\x.qvt"), stored[1]})
            ASSERT_EQ(database.Add(path), CErrorState());
        ASSERT_EQ(database.Save(), CErrorState());
    }
    CShellExtEngine engine;
    engine.RefreshRecentImages();
    CNamedList disks, cds;
    // Both ISOs appear under kind 1 and none under kind 0, while kind 2 returns false.
    ASSERT_TRUE(engine.GetRecentImages(disks, 0));
    ASSERT_TRUE(engine.GetRecentImages(cds, 1));
    EXPECT_FALSE(engine.GetRecentImages(cds, 2));
    EXPECT_EQ(disks.Count(), 0u);
    ASSERT_EQ(cds.Count(), 2u);
    // The entries keep the database's order and read as the file name, '=', then the stored path.
    EXPECT_EQ(cds.Entries()[0].text, "same.iso=" + stored[0]);
    EXPECT_EQ(cds.Entries()[1].text, "same.iso=" + stored[1]);
}

TEST_F(HelperProcessTest, WipeAndRepairReachTheCoresTools)
{
    // One CLOSE line for each window the two tools may put up, the message box included.
    Answers("CLOSE frmNewImageWizard\nCLOSE frmImageDoctor\nCLOSE MessageBox\n");
    const std::string image = mRoot + "/x.qvt";
    std::ofstream(image) << "not an image";
    CErrorState wiped, repaired;
    {
        CShellExtEngine engine;
        wiped = engine.WipeImage(Utf8WindowsForm(image));
        repaired = engine.RepairImage(Utf8WindowsForm(image));
    }
    // Each tool put up its window, which the test option closed: the
    // tools' own cancel is the completion's code.
    std::ifstream seen(mRoot + "/answers.seen");
    std::vector<std::string> windows;
    for (std::string line; std::getline(seen, line);)
        windows.push_back(line);
    EXPECT_NE(std::find(windows.begin(), windows.end(), "frmNewImageWizard"), windows.end());
    EXPECT_NE(std::find(windows.begin(), windows.end(), "frmImageDoctor"), windows.end());
    EXPECT_EQ(wiped, CErrorState(eQvtError_Cancelled, 0));
    EXPECT_EQ(repaired, CErrorState(eQvtError_Cancelled, 0));
}

} // namespace
} // namespace Qvt
