// What the tests of the drive views share: a real driver host on the test's
// root whose units' views come up under drives/, images mounted on them
// through the core library, and the Linux tools that judge what the views
// wrote.
#pragma once

#include <gtest/gtest.h>

#include <sys/statfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "Platform/FileSystem/Fat/tests/FsckCopy.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/tests/DriverHostFixture.h"
#include "QvtCoreDLL/tests/IsoFixtures.h"

namespace Qvt::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr long kFuseMagic = 0x65735546;
inline constexpr uint64_t kDiskBytes = 16u << 20;

inline bool IsFuseMount(const fs::path& path)
{
    struct statfs status{};
    return ::statfs(path.c_str(), &status) == 0 && status.f_type == kFuseMagic;
}

// Waits up to `limit` for `condition`; the views start within a poll.
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

inline std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A text of `size` bytes in which every 64 KiB block differs.
inline std::string Pattern(size_t size, char seed)
{
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>(seed + i / 65536 * 7 + i % 251);
    return text;
}

class DriveFilesTest : public DriverHostTest {
protected:
    void SetUp() override
    {
        if (::access("/dev/fuse", R_OK | W_OK) != 0)
            GTEST_SKIP() << "no /dev/fuse on this machine: the drive views cannot be served";
        DriverHostTest::SetUp();
    }

    void PrepareRoot() override
    {
        // The host probes no real optical drive of the machine.
        fs::create_directories(Root() / "config");
        std::ofstream(Root() / "config/optical-drives") << "# none\n";
        ::setenv("QVT_SG_SOCKET", (Root() / "run/sgpeer/socket").c_str(), 1);
        // mtools reads short names as a Chinese system wrote them.
        std::ofstream(Root() / "mtoolsrc") << "default_codepage=936\n";
        // mtools refuses a FAT whose second entry says the volume is in use
        // (as a file system that was not let go leaves it): fsck.fat judges
        // such a volume, and mtools then reads it past that check.
        std::ofstream(Root() / "mtoolsrc-dirty") << "default_codepage=936\nmtools_skip_check=1\n";
    }

    fs::path Folder(char letter) const { return Root() / "drives" / std::string(1, letter); }
    fs::path VolumeFile(char letter) const { return Root() / "drives" / (std::string(1, letter) + ".volume"); }

    // Mounts the AES disk `image` on the disk unit and waits for its volume file.
    char MountDisk(const std::string& image, QvtUnitAddress& unit)
    {
        EXPECT_TRUE(FindUnit(kQvtUnitKindDisk, unit));
        EXPECT_EQ(MountWithPassphrase(unit, image), CErrorState());
        const char letter = DriveLetter(unit);
        EXPECT_TRUE(WaitFor([&] { return IsFuseMount(VolumeFile(letter)); })) << "no volume file for " << letter;
        return letter;
    }

    char MountCd(const std::string& iso, QvtUnitAddress& unit)
    {
        EXPECT_TRUE(FindUnit(kQvtUnitKindCd, unit));
        Ui::test::CDialogDriver noDialogs;
        CErrorState error(1, 1);
        EXPECT_EQ(*Core::QvtMountImage(&error, mDriver, mMutex, &unit, StoredPath(iso).c_str(), nullptr, nullptr),
                  CErrorState());
        const char letter = DriveLetter(unit);
        EXPECT_TRUE(WaitFor([&] { return IsFuseMount(VolumeFile(letter)); })) << "no volume file for " << letter;
        return letter;
    }

    // A small disc image disc.iso (报告.txt, made by xorriso), and the CD
    // unit it is to go on with the unit's letter.
    void MakeSmallDisc(QvtUnitAddress& unit, char& letter)
    {
        const fs::path source = HostPath("source");
        fs::create_directories(source);
        std::ofstream(source / "报告.txt") << "quarterly report\n";
        const CommandResult made = Run("xorriso -as mkisofs -quiet -J -o " + Quoted(HostPath("disc.iso").string()) +
                                       " " + Quoted(source.string()));
        ASSERT_EQ(made.exitCode, 0) << made.output;
        ASSERT_TRUE(FindUnit(kQvtUnitKindCd, unit));
        letter = DriveLetter(unit);
    }

    // The unit let go: its views went.
    void UnmountAndExpectViewsGone(QvtUnitAddress unit, char letter)
    {
        ASSERT_NO_FATAL_FAILURE(Unmount(unit));
        EXPECT_TRUE(WaitFor([&] { return !fs::exists(VolumeFile(letter)) && !IsFuseMount(Folder(letter)); }));
    }

    // Lets every user pass through the folders down to the root (whose own
    // folders keep their modes).
    void OpenWayToRoot() const
    {
        for (fs::path up = Root(); up != up.parent_path(); up = up.parent_path())
            if (fs::status(up).permissions() == fs::perms::owner_all)
                ::chmod(up.c_str(), 0711);
    }

    CommandResult Run(const std::string& command) const { return RunCommand("LC_ALL=C.UTF-8 " + command); }

    // What mtools reads as `name` on `volume`, its short names taken as
    // code page 936, as the drive folder (a Chinese system) writes them;
    // `markedDirty` for a volume that is marked in use.
    std::string Mtype(const fs::path& volume, const std::string& name, bool markedDirty = false) const
    {
        const fs::path rc = Root() / (markedDirty ? "mtoolsrc-dirty" : "mtoolsrc");
        return Run("MTOOLSRC=" + Quoted(rc.string()) + " mtype -i " + Quoted(volume.string()) + " " +
                   Quoted("::" + name))
            .output;
    }

    // After the unit let go of `image`: mounted again read-only (so that no
    // view marks the volume in use), its sectors dumped through the sg shim
    // into `dump`, and the unit let go again.
    void DumpAfterUnmount(QvtUnitAddress unit, char letter, const std::string& image, const fs::path& dump)
    {
        ASSERT_EQ(MountWithPassphrase(unit, image, nullptr, true), CErrorState());
        ASSERT_TRUE(WaitFor([&] { return IsFuseMount(VolumeFile(letter)); }));
        ASSERT_NO_FATAL_FAILURE(Dump(letter, dump, 512));
        UnmountAndExpectViewsGone(unit, letter);
    }

    // fsck.fat -n finds nothing to repair (on the copy of FsckCopy.h where
    // short names hold 0x5C trail bytes). Our disk creator leaves its label
    // in the boot sector alone, without the root folder's label entry, which
    // fsck.fat notes; that note alone is let pass, and on a volume
    // `markedDirty` (its folder mounted, or its view killed) the dirty flag
    // that says it is in use.
    void ExpectFsckClean(const fs::path& volume, bool markedDirty = false) const
    {
        const CommandResult checked = Run("fsck.fat -n " + Quoted(fat::FsckCopy(volume.string())));
        if (checked.exitCode == 0)
            return;
        std::istringstream lines(checked.output);
        for (std::string line; std::getline(lines, line);) {
            const bool known = line.empty() || line.rfind("fsck.fat ", 0) == 0 || line.find("Label in boot sector is") == 0 ||
                               line.find("Auto-removing label") != std::string::npos ||
                               line == "Leaving filesystem unchanged." || line.find(" files, ") != std::string::npos ||
                               (markedDirty && line.find("irty bit") != std::string::npos);
            EXPECT_TRUE(known) << line;
        }
    }
};

} // namespace Qvt::test
