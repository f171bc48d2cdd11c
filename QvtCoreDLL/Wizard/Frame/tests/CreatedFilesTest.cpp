// What an unfinished run takes back, on real files: exactly the files its
// creator claimed, never a file that was there before unless the user
// agreed to replace it; and the export's path buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Text/Cp936.h"
#include "QvtCoreDLL/Wizard/Frame/CreatedFiles.h"
#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"
#include "QvtCoreDLL/Wizard/tests/WizardTesting.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

namespace fs = std::filesystem;

using test::RootFile;

// The Windows form the context holds.
std::string StoredName(const std::string& name)
{
    return test::ContextPath(RootFile(name));
}

// The file's content, or "(missing)".
std::string Content(const std::string& name)
{
    std::ifstream file(RootFile(name));
    // A file that cannot be opened reads as "(missing)", so a deletion can be written as an
    // expected content.
    if (!file)
        return "(missing)";
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(CreatedFiles, AnUnfinishedRunDeletesExactlyWhatItsCreatorClaimed)
{
    // `existing` is made before the run, `consent` fills replaceConsent, `claim` goes to
    // ClaimNewFiles, and `after` maps each file to its content once the wizard closed.
    struct SCase {
        const char* name;
        uint8_t contextType;
        std::vector<std::string> existing;  // made with the content "old"
        std::vector<std::string> consent;
        std::vector<std::string> claim;     // empty: no creator ran
        CErrorState claimResult;
        bool finished;
        std::map<std::string, std::string> after;
    };
    // For example, in "two of three claimed, the third exists", a.001 is already there without
    // consent, so the claim returns {-99993, 80}; the unfinished run ends with a.QVT and a.000
    // missing, and a.001 still "old".
    const SCase cases[] = {
        {"cancel before any creator ran", FILE_DISK_IMAGE_CONTEXT, {"a.QVT", "a.000", "a.001"}, {}, {}, {}, false,
         {{"a.QVT", "old"}, {"a.000", "old"}, {"a.001", "old"}}},
        {"two of three claimed, the third exists", FILE_DISK_IMAGE_CONTEXT, {"a.001"}, {},
         {"a.QVT", "a.000", "a.001"}, {-99993, 80}, false,
         {{"a.QVT", "(missing)"}, {"a.000", "(missing)"}, {"a.001", "old"}}},
        {"a consented file is kept when a claim fails", FILE_DISK_IMAGE_CONTEXT, {"a.QVT", "a.000"}, {"a.QVT"},
         {"a.QVT", "a.000"}, {-99993, 80}, false, {{"a.QVT", "old"}, {"a.000", "old"}}},
        {"a consented file is deleted after a later failure", FILE_DISK_IMAGE_CONTEXT, {"a.QVT"}, {"a.QVT"},
         {"a.QVT", "a.000"}, {}, false, {{"a.QVT", "(missing)"}, {"a.000", "(missing)"}}},
        {"a finished run keeps its files", FILE_DISK_IMAGE_CONTEXT, {"a.QVT"}, {"a.QVT"}, {"a.QVT", "a.000"}, {},
         true, {{"a.QVT", ""}, {"a.000", ""}}},
        {"a folder on the way is missing", MEM_DISK_IMAGE_CONTEXT, {}, {}, {"a.QVT", "gone/a.000"}, {-99993, 3},
         false, {{"a.QVT", "(missing)"}}},
        {"a wipe run", WIPE_IMAGE_CONTEXT, {"a.QVT", "a.000"}, {}, {}, {}, false,
         {{"a.QVT", "old"}, {"a.000", "old"}}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty state root, so files left by the previous case cannot
        // count.
        for (const auto& entry : fs::directory_iterator(test::StateRootPath()))
            fs::remove_all(entry.path());
        for (const std::string& name : c.existing)
            std::ofstream(RootFile(name)) << "old";

        WizardContext context;
        context.contextType = c.contextType;
        // The names the pages chose, all of them there to see.
        context.controlFileName = StoredName("a.QVT");
        context.FileDevice.filePartCount = 2;
        context.FileDevice.fileParts[0] = {StoredName("a.000"), 3};
        context.FileDevice.fileParts[1] = {StoredName("a.001"), 3};
        // Consent names take the same stored form as the claims, so the two compare equal.
        for (const std::string& name : c.consent)
            context.replaceConsent.push_back(StoredName(name));
        std::vector<std::string> claim;
        for (const std::string& name : c.claim)
            claim.push_back(StoredName(name));

        test::CScriptedPage page("P0");
        context.wizardPages[0] = &page;
        context.wizardPageCount = 1;
        test::CWizardHarness harness;
        harness.Run(context, [&] {
            // An empty claim stands for a run cancelled before any creator ran.
            if (!claim.empty()) {
                EXPECT_EQ(ClaimNewFiles(context, claim), c.claimResult);
                // Only a claim that succeeded gets this error. It keeps the run unfinished, so the
                // claimed files are deleted on close.
                if (c.claimResult.IsntError())
                    context.error = CErrorState(-99991, 28); // a later failure
            }
            harness.Frame().SetFinished(c.finished);
            // A finished run must leave no error, or the frame would not treat it as a success.
            if (c.finished)
                context.error.ClearError();
            page.CloseWizard();
        });
        for (const auto& [name, content] : c.after)
            EXPECT_EQ(Content(name), content) << name;
        // The list is emptied whenever the run did not finish, and it stays empty when nothing was
        // claimed. A finished run with a claim keeps its list.
        EXPECT_EQ(context.createdFiles.empty(), !c.finished || claim.empty());
    }
}

TEST(CreatedFiles, ClaimsRecordWhatWasMadeOldestFirst)
{
    WizardContext context;
    // b.QVT exists but is consented, so claiming it succeeds and empties it; 244 checks "" instead
    // of "old".
    std::ofstream(RootFile("b.QVT")) << "old";
    context.replaceConsent = {StoredName("b.QVT")};
    const std::vector<std::string> claim = {StoredName("b.QVT"), StoredName("b.000"), StoredName("b.001")};
    ASSERT_TRUE(ClaimNewFiles(context, claim).IsntError());
    // Consented names are emptied last, once every other name was made.
    EXPECT_EQ(context.createdFiles,
              (std::vector<std::string>{StoredName("b.000"), StoredName("b.001"), StoredName("b.QVT")}));
    EXPECT_EQ(Content("b.QVT"), "");

    // Claiming a name twice finds it made.
    const std::vector<std::string> again = {StoredName("b.000")};
    // b.000 is on disk from the first claim, so a second claim fails just as it would for any
    // existing file without consent.
    EXPECT_EQ(ClaimNewFiles(context, again), CErrorState(-99993, 80));

    // Consented files are deleted as well; nothing in the list is kept back.
    DeleteCreatedFiles(context);
    EXPECT_TRUE(context.createdFiles.empty());
    for (const char* name : {"b.QVT", "b.000", "b.001"})
        EXPECT_EQ(Content(name), "(missing)") << name;
}

TEST(CreatedFiles, ThePathLeavesWholeOrNotAtAll)
{
    // The names are not ASCII, so the path's code page 936 bytes differ from its UTF-8 bytes.
    fs::create_directory(RootFile("镜像"));
    WizardContext context;
    context.controlFileName = StoredName("镜像/安全.QVT");
    std::string stored;
    ASSERT_TRUE(Text::Cp936FromUtf8(context.controlFileName, stored).IsntError());
    // exact is the converted path's byte count plus one for its terminating zero.
    const uint32_t exact = static_cast<uint32_t>(stored.size() + 1);

    struct SCase {
        const char* name;
        uint32_t size;
        CErrorState accepted;
        CErrorState copied;
    };
    // Size 0 is refused by both calls. Sizes 1 and exact-1 are accepted but too small to copy
    // into, and exact fits.
    const SCase cases[] = {
        {"no room", 0, {-99975, 0}, {-99975, 0}},
        {"room for the zero only", 1, {}, {-99980, 0}},
        {"exactly the path and its zero", exact, {}, {}},
        {"one byte short", exact - 1, {}, {-99980, 0}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // One guard byte past `size` shows any write beyond the stated length.
        std::vector<char> buffer(c.size + 1, 'x');
        EXPECT_EQ(AcceptPathBuffer(context, buffer.data(), c.size), c.accepted);
        if (c.accepted.IsntError()) {
            // One byte is kept for the zero, so size 1 allows 0 path bytes.
            EXPECT_EQ(context.maxControlPathBytes, c.size - 1);
        }
        EXPECT_EQ(CopyPathOut(context, buffer.data(), c.size), c.copied);
        if (c.copied.IsntError()) {
            EXPECT_EQ(std::string(buffer.data()), stored); // code page 936, Windows form
        } else {
            // A failed copy zeroes every byte, so the caller never sees a partial path.
            for (uint32_t i = 0; i < c.size; ++i)
                EXPECT_EQ(buffer[i], '\0') << "byte " << i;
        }
        EXPECT_EQ(buffer[c.size], 'x') << "written past the buffer";
    }
    EXPECT_EQ(AcceptPathBuffer(context, nullptr, 260), CErrorState(-99975, 0));

    // A path that code page 936 cannot hold leaves nothing either.
    context.controlFileName = "Z:\\\xF0\x9F\x94\x91.QVT";
    char buffer[260];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_TRUE(CopyPathOut(context, buffer, sizeof buffer).IsError());
    EXPECT_EQ(buffer[0], '\0');
}

} // namespace
} // namespace Qvt
