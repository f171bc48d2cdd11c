// The plan of a wipe over images the image-format code writes into the
// test's folder: which entries are the image's data files and are wiped,
// which are merged into a file already wiped, and which are left, each with
// its reason.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "QvtCoreDLL/ImageWiper/WipePlan.h"
#include "QvtCoreDLL/ImageWiper/tests/WiperFixtures.h"
#include "Shared/Image/ImageKinds.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

using test::SDataFileRecord;

// An entry as the table spells it: "name fate", a reason after a left one.
std::string Spelled(const SWipeEntry& entry)
{
    // Indexed by the fate's integer value, so the spelling relies on EWipeFate listing wipe,
    // merged, missing, refused and blocked in this order.
    static const char* const kFates[] = {"wipe", "merged", "missing", "refused", "blocked"};
    std::string text = entry.name + " " + kFates[static_cast<int>(entry.fate)];
    // Only left entries get a reason: a wiped or merged one spells as just "name fate", while a
    // missing, refused or blocked one appends FateReason, as in "safe.001 refused 长度与镜像记录的不符".
    if (entry.fate != EWipeFate::Wipe && entry.fate != EWipeFate::Merged)
        text += " " + FateReason(entry);
    return text;
}

// A Unix socket bound at `path`, which no open can open.
bool BindSocket(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zero-filled and copy writes no terminator, so the path must leave at least
    // one byte of sun_path for the closing zero; a longer path fails the case instead of being cut
    // short.
    if (path.size() >= sizeof address.sun_path)
        return false;
    path.copy(address.sun_path, path.size());
    // Closing right after bind still leaves the socket's file in the folder, which is all the plan
    // needs to see: an entry that is not a regular file.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

class WipePlanTest : public test::WiperTest {
protected:
    // Every plan is built from the Context spelling of the name, over the fixture's own real file
    // layer.
    WipePlan Plan(const std::string& name) { return BuildWipePlan(Context(name), mFiles); }

    CWipeFileSystem mFiles;
};

TEST_F(WipePlanTest, TakesTheImagesDataFilesAndLeavesEverythingElse)
{
    struct SCase {
        const char* name;
        // Writes the chosen file and whatever it names; answers its name.
        std::function<std::string()> make;
        bool damaged;
        std::string chosen;
        std::vector<std::string> dataFiles;
        uint64_t dataBytes; // of one pass, the chosen file's besides
    };
    // The usual image: two data files of 4096 and 8192 bytes beside it.
    const auto image = [this](std::vector<SDataFileRecord> records) {
        WriteFile("safe.000", 4096);
        WriteFile("safe.001", 8192);
        WriteImage("safe.QVT", FILE_DISK_IMAGE_TYPE, records);
        return std::string("safe.QVT");
    };
    const SCase cases[] = {
        {"two data files",
         [&] { return image({{"safe.000", 4096}, {"safe.001", 8192}}); },
         false,
         "safe.QVT wipe",
         {"safe.000 wipe", "safe.001 wipe"},
         4096 + 8192},
        {"one missing, one of another size",
         [&] { return image({{"gone.000", 4096}, {"safe.001", 8000}}); },
         false,
         "safe.QVT wipe",
         {"gone.000 missing 不存在", "safe.001 refused 长度与镜像记录的不符"},
         0},
        {"a link to a file outside the folder",
         [&] {
             // The target lies in a separate folder, so the case checks that a link is refused
             // wherever it points.
             std::filesystem::create_directory(Host("outside"));
             WriteFile("outside/secret", 8192);
             EXPECT_EQ(::symlink(Host("outside/secret").c_str(), Host("link.001").c_str()), 0);
             return image({{"safe.000", 4096}, {"link.001", 8192}});
         },
         false,
         "safe.QVT wipe",
         {"safe.000 wipe", "link.001 refused 是符号链接"},
         4096},
        {"a FIFO, a socket, a folder and a relative entry reaching /dev/null",
         [&] {
             EXPECT_EQ(::mkfifo(Host("pipe.001").c_str(), 0600), 0);
             EXPECT_TRUE(BindSocket(Host("socket.002")));
             std::filesystem::create_directory(Host("folder.003"));
             // The relative entry climbs past the root and so lands on /dev/null; the plan names
             // it by its last part, "null".
             return image({{"pipe.001", 0},
                           {"socket.002", 0},
                           {"folder.003", 0},
                           {"..\\..\\..\\..\\..\\..\\dev\\null", 0}});
         },
         false,
         "safe.QVT wipe",
         {"pipe.001 refused 不是普通文件", "socket.002 refused 不是普通文件", "folder.003 refused 是文件夹",
          "null refused 不是普通文件"},
         0},
        {"the control file as its own data file",
         [&] { return image({{"safe.000", 4096}, {"safe.QVT", 4096}}); },
         false,
         "safe.QVT wipe",
         {"safe.000 wipe", "safe.QVT merged"},
         4096},
        {"one file named twice, relatively and absolutely",
         [&] { return image({{"safe.000", 4096}, {Context("safe.000"), 4096}, {"safe.001", 8192}}); },
         false,
         "safe.QVT wipe",
         {"safe.000 wipe", "safe.000 merged", "safe.001 wipe"},
         4096 + 8192},
        {"a memory disk",
         [this] {
             WriteImage("memory.qvt", MEM_DISK_IMAGE_TYPE, {});
             return std::string("memory.qvt");
         },
         false,
         "memory.qvt wipe",
         {},
         0},
        {"a file that is no control file",
         [this] {
             WriteFile("disc.ISO", 6144);
             WriteFile("disc.001", 10);
             return std::string("disc.ISO");
         },
         false,
         "disc.ISO wipe",
         {},
         0},
        {"a damaged control file",
         [this] {
             WriteFile("bad.QVT", 3000);
             return std::string("bad.QVT");
         },
         true,
         "bad.QVT wipe",
         {},
         0},
        {"a link as the chosen file",
         [&] {
             // The real image is written first, so only the link as the chosen file makes its plan
             // blocked, which leaves no data files at all.
             image({{"safe.000", 4096}});
             EXPECT_EQ(::symlink(Host("safe.QVT").c_str(), Host("alias.QVT").c_str()), 0);
             return std::string("alias.QVT");
         },
         false,
         "alias.QVT blocked 是符号链接",
         {},
         0},
    };
    // Each case gets a fresh folder, so no file from an earlier case can be found by a later one.
    int folder = 0;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        UseFolder("case" + std::to_string(++folder));
        const std::string chosen = c.make();
        const WipePlan plan = Plan(chosen);
        EXPECT_EQ(plan.damaged, c.damaged);
        EXPECT_EQ(Spelled(plan.chosen), c.chosen);
        std::vector<std::string> dataFiles;
        for (const SWipeEntry& entry : plan.dataFiles)
            dataFiles.push_back(Spelled(entry));
        EXPECT_EQ(dataFiles, c.dataFiles);
        const bool wiped = plan.chosen.fate == EWipeFate::Wipe;
        // For example, in the first case this is 4096 + 8192 plus the size of safe.QVT; for the
        // linked chosen file it is 0, because a blocked file adds nothing.
        EXPECT_EQ(plan.BytesPerPass(), c.dataBytes + (wiped ? std::filesystem::file_size(Host(chosen)) : 0));
        // A damaged control file still spells as "wipe" but writes nothing, while a plain file
        // such as disc.ISO, with no data files, still writes.
        EXPECT_EQ(plan.WillWrite(), !c.damaged && wiped);
    }
}

TEST_F(WipePlanTest, KeepsWhatTheWipeMustFindAndShowsLinuxPaths)
{
    // Non-ASCII names check that the stored path, the host path and the shown name all keep the
    // same bytes.
    WriteFile("安全.000", 4096);
    WriteImage("安全.QVT", FILE_DISK_IMAGE_TYPE, {{"安全.000", 4096}});
    const WipePlan plan = Plan("安全.QVT");
    ASSERT_EQ(plan.dataFiles.size(), 1u);
    const SWipeEntry& data = plan.dataFiles[0];
    // The path is in the stored, Windows-style form the wipe opens; the host path is the Linux one
    // shown to the user.
    EXPECT_EQ(data.path, Stored("安全.000"));
    EXPECT_EQ(data.hostPath, Host("安全.000"));
    EXPECT_EQ(data.name, "安全.000");
    struct stat st;
    ASSERT_EQ(::stat(Host("安全.000").c_str(), &st), 0);
    EXPECT_EQ(data.facts.identity.index, st.st_ino);
    // The identity compares the inode in full, but the device only as its lower 32 bits.
    EXPECT_EQ(data.facts.identity.volume, static_cast<uint32_t>(st.st_dev));
    EXPECT_EQ(data.facts.size, 4096u);
    EXPECT_EQ(plan.chosen.hostPath, Host("安全.QVT"));
}

TEST_F(WipePlanTest, AnEntryThatCannotBeLookedAtBlocksTheWipe)
{
    // Mode 0 does not keep root out, so the entry could not be made unreadable here.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root opens every file";
    WriteFile("safe.001", 4096);
    ::chmod(Host("safe.001").c_str(), 0);
    WriteImage("safe.QVT", FILE_DISK_IMAGE_TYPE, {{"safe.001", 4096}});
    const WipePlan plan = Plan("safe.QVT");
    ASSERT_EQ(plan.dataFiles.size(), 1u);
    EXPECT_EQ(Spelled(plan.dataFiles[0]), "safe.001 blocked 无法打开");
    EXPECT_FALSE(plan.WillWrite());
}

} // namespace
} // namespace Qvt
