// The drive views on the real driver host, for the tests of the views: a
// host with the sg peer on the test's root, images mounted through the core
// library (or, as other local users, through a helper program), and the
// views' folders, volume files and processes looked at from outside.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/FileSystem/Fat/tests/FsckCopy.h"
#include "Platform/Text/WindowsPath.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "Platform/Win32/ShellApi.h"
#include "Platform/Win32/SystemInfoApi.h"
#include "Platform/Win32/VolumeApi.h"
#include "QvtCoreDLL/Aspi/DriveEject.h"
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/tests/DriverHostFixture.h"
#include "QvtCoreDLL/tests/IsoFixtures.h"
#include "Shared/Image/QvtDeviceMountInfo.h"
#include "Shared/Image/QvtMountInfo.h"
#include "Shared/Image/QvtStream.h"
#include "QvtDriver/Host/tests/HostProcess.h"

namespace Qvt::test {


namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr uint64_t kDiskBytes = 16u << 20;
// Large enough for FAT32 of one-sector clusters.
inline constexpr uint64_t kBlankBytes = 40u << 20;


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

// Whether a FUSE mount sits on `path`, as the mount table says: a look at
// the mount itself would wait on a view that does not serve (yet).
inline bool IsFuseMount(const fs::path& path)
{
    std::istringstream table(ReadAll("/proc/self/mountinfo"));
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        const size_t type = line.find(" - ");
        if (point == path.string() && type != std::string::npos && line.compare(type + 3, 5, "fuse.") == 0)
            return true;
    }
    return false;
}

// The read-ahead of the mount at `path` in KiB, as its backing device's
// settings give it; "" when it is no mount.
inline std::string ReadAheadKbOf(const fs::path& path)
{
    std::istringstream mounts(ReadAll("/proc/self/mountinfo"));
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        if (point == path.string()) {
            std::string kb = ReadAll("/sys/class/bdi/" + device + "/read_ahead_kb");
            return kb.substr(0, kb.find('\n'));
        }
    }
    return "";
}

// The options of the mount at `path`, as the kernel lists them.
inline std::string MountOptionsOf(const fs::path& path)
{
    std::istringstream mounts(ReadAll("/proc/self/mounts"));
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string device, point, type, options;
        fields >> device >> point >> type >> options;
        if (point == path.string())
            return options;
    }
    return "";
}

// The mount road's blob of a memory disk of `size` bytes with the control
// file `controlFile` (a Windows path).
inline Bytes MemoryDiskBlob(const std::string& controlFile, uint64_t size)
{
    auto* mountInfo = new CQvtMemDiskMountInfo;
    EXPECT_TRUE(mountInfo->SetControlFilePath(controlFile.c_str()).IsntError());
    mountInfo->SetTotalOrigionDataSize(size);
    CQvtMountInfo holder;
    holder.AttachMountInfo(mountInfo);
    Bytes blob(holder.GetSizeForExport());
    uint32_t used = 0;
    EXPECT_TRUE(holder.Export(blob.data(), static_cast<uint32_t>(blob.size()), used).IsntError());
    return blob;
}

// A text of `size` bytes in which every 64 KiB block differs.
inline std::string Pattern(size_t size, char seed)
{
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>(seed + i / 65536 * 7 + i % 251);
    return text;
}

// The pid of the view program serving `volumeFile` (drives/<letter>.volume
// of a state root): the one of that letter on that root, or -1.
inline pid_t ViewPid(const fs::path& volumeFile)
{
    const std::string letter = std::string("\0--letter\0", 10) + volumeFile.filename().string()[0] + '\0';
    const std::string root = std::string("QVT_ROOT=") + volumeFile.parent_path().parent_path().string() + '\0';
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string command = ReadAll(entry.path() / "cmdline");
        if (command.find("qvtview") != std::string::npos && command.find(letter) != std::string::npos &&
            ('\0' + ReadAll(entry.path() / "environ")).find('\0' + root) != std::string::npos)
            return static_cast<pid_t>(std::stol(name));
    }
    return -1;
}

class DriveFilesTest : public DriverHostTest {
protected:
    void SetUp() override
    {
        if (::access("/dev/fuse", R_OK | W_OK) != 0)
            GTEST_SKIP() << "no /dev/fuse on this machine: the drive views cannot be served";
        mHostSetUp = true;
        DriverHostTest::SetUp();
    }
    void TearDown() override
    {
        if (mHostSetUp)
            DriverHostTest::TearDown();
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

    // disk.qvt, a FAT16 disk as our own disk creator makes it, mounted on
    // the disk unit: its letter, once its folder is mounted.
    char MountFatDisk(QvtUnitAddress& unit)
    {
        CreateFatDisk("disk", kDiskBytes, kDriverHostPassphrase);
        const char letter = MountDisk("disk.qvt", unit);
        EXPECT_TRUE(WaitFor([&] { return IsFuseMount(Folder(letter)); })) << "no folder for " << letter;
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

    // Stops the host, which lets its views go with it, within `limit`, and
    // starts it again: no view or mount of `letters` is left meanwhile.
    void StopHostAndExpectViewsGone(const std::vector<char>& letters, std::chrono::seconds limit)
    {
        const auto stopping = std::chrono::steady_clock::now();
        EXPECT_EQ(mHost.Stop(), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - stopping, limit);
        for (const char letter : letters) {
            SCOPED_TRACE(letter);
            EXPECT_TRUE(WaitFor([&] { return ViewPid(VolumeFile(letter)) < 0; }));
            EXPECT_FALSE(IsFuseMount(VolumeFile(letter)));
            EXPECT_FALSE(IsFuseMount(Folder(letter)));
        }
        ASSERT_NO_FATAL_FAILURE(StartHostAgain());
    }

    // The group of the local user `uid`'s account.
    static gid_t GroupOf(uint32_t uid)
    {
        const passwd* account = ::getpwuid(uid);
        EXPECT_NE(account, nullptr) << "no account for uid " << uid;
        return account != nullptr ? account->pw_gid : static_cast<gid_t>(-1);
    }

    // The group through which other users reach the root host's socket.
    gid_t HostGroup() const
    {
        struct stat socket {};
        EXPECT_EQ(::stat((Root() / "run/qvtarken.sock").c_str(), &socket), 0);
        return socket.st_gid;
    }

    // `command` through the shell as the local user `uid`, in the group of
    // its account and the one that reaches the host.
    Nt::test::SCommandRun As(uint32_t uid, const std::string& command) const
    {
        return Nt::test::RunCommandAs(uid, {GroupOf(uid), HostGroup()}, "LC_ALL=C.UTF-8 " + command);
    }

    // The helper that sends driver commands as the user who runs it
    // (DriverAsCaller.cpp), copied where every user reaches it (the build may
    // lie in a folder closed to others), with `arguments` after it.
    std::string DriverAs(const std::string& arguments) const
    {
        const fs::path helper = HostPath("driver-as");
        if (!fs::exists(helper)) {
            fs::copy_file(QVT_DRIVER_AS, helper);
            fs::permissions(helper, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        }
        return Quoted(helper.string()) + " " + arguments;
    }

    // A blank memory disk whose control file `name` is `owner`'s alone,
    // mounted on the disk unit by `owner`; the unit's letter, once the host
    // serves its volume file.
    char MountMemoryDiskAs(uint32_t owner, const std::string& name, QvtUnitAddress& unit)
    {
        WriteHostFile(name, Bytes(512, 0));
        EXPECT_EQ(::chown(HostPath(name).c_str(), owner, GroupOf(owner)), 0);
        EXPECT_EQ(::chmod(HostPath(name).c_str(), 0600), 0);
        WriteHostFile(name + ".blob", MemoryDiskBlob(StoredPath(name), kDiskBytes));
        EXPECT_TRUE(FindUnit(kQvtUnitKindDisk, unit));
        const Nt::test::SCommandRun mounted =
            As(owner, DriverAs("mount " + std::to_string(unit) + " " + Quoted(HostPath(name + ".blob").string())));
        EXPECT_EQ(mounted.status, 0) << mounted.output;
        const char letter = DriveLetter(unit);
        EXPECT_TRUE(WaitFor([&] { return IsFuseMount(VolumeFile(letter)); })) << "no volume file for " << letter;
        return letter;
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

    bool mHostSetUp = false; // the test was not skipped before the host's fixture began
};

} // namespace Qvt::test
