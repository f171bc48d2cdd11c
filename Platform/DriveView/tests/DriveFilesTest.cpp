// The drive views on the real driver host: images mounted through the core
// library get their volume file (and, where the medium holds a file system
// the library knows, their folder) under the root's drives/ within moments,
// real Linux programs work on them, and what they wrote is checked by
// independent readers after the unit let go of it.
#include <gtest/gtest.h>

#include "Platform/DriveView/tests/DriveFilesFixture.h"

namespace Qvt::test {
namespace {

// A FAT16 disk made by our own disk creator: fsck.fat and mtools work on its
// volume file; a file they wrote there (a Chinese name) is on the disk after
// it was unmounted and mounted again, read back through the sg shim.
TEST_F(DriveFilesTest, VolumeFileOfAnEncryptedFatDiskServesFsckAndMtools)
{
    CreateFatDisk("disk", kDiskBytes, kDriverHostPassphrase);
    QvtUnitAddress unit = 0;
    const char letter = MountDisk("disk.qvt", unit);
    ASSERT_FALSE(HasFailure());
    const fs::path volume = VolumeFile(letter);
    EXPECT_EQ(fs::file_size(volume), kDiskBytes);
    EXPECT_EQ(fs::status(volume).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    ExpectFsckClean(volume, true);
    const std::string note = WriteNote();
    const CommandResult copied =
        Run("mcopy -i " + Quoted(volume.string()) + " " + Quoted(HostPath("note.txt").string()) + " ::报告.txt");
    ASSERT_EQ(copied.exitCode, 0) << copied.output;
    const CommandResult listed = Run("mdir -i " + Quoted(volume.string()) + " ::");
    EXPECT_NE(listed.output.find("报告.txt"), std::string::npos) << listed.output;

    UnmountAndExpectViewsGone(unit, letter);
    const fs::path dump = HostPath("dump.img");
    ASSERT_NO_FATAL_FAILURE(DumpAfterUnmount(unit, letter, "disk.qvt", dump));
    ExpectFsckClean(dump);
    const CommandResult typed = Run("mtype -i " + Quoted(dump.string()) + " ::报告.txt");
    EXPECT_EQ(typed.output, note);
}

// A blank encrypted disk has no folder, only its volume file, on which
// mkfs.fat makes each FAT size that fsck.fat then finds clean; formatted, it
// gets its folder, and what is written there is on the disk.
TEST_F(DriveFilesTest, BlankDiskHasNoFolderAndMkfsFormatsItsVolumeFile)
{
    CreateFileDisk("blank", kBlankBytes, kDriverHostPassphrase, 1, [](CQvtStream& stream) {
        const std::vector<uint8_t> zeros(1 << 16);
        CErrorState written;
        for (uint64_t at = 0; at < kBlankBytes && written.IsntError(); at += zeros.size())
            written = stream.Write(static_cast<uint32_t>(zeros.size()), zeros.data());
        return written;
    });
    QvtUnitAddress unit = 0;
    const char letter = MountDisk("blank.qvt", unit);
    ASSERT_FALSE(HasFailure());
    EXPECT_FALSE(fs::exists(Folder(letter)));
    const fs::path volume = VolumeFile(letter);
    // Each FAT size with a cluster size that gives it a count it allows.
    const std::pair<const char*, const char*> kinds[] = {{"12", "32"}, {"16", "4"}, {"32", "1"}};
    for (const auto& [size, sectors] : kinds) {
        SCOPED_TRACE(std::string("FAT") + size);
        const CommandResult made = Run(std::string("mkfs.fat -F ") + size + " -s " + sectors + " -n DATA " +
                                       Quoted(volume.string()));
        ASSERT_EQ(made.exitCode, 0) << made.output;
        const CommandResult checked = Run("fsck.fat -n " + Quoted(volume.string()));
        EXPECT_EQ(checked.exitCode, 0) << checked.output;
    }
    // Formatted, the volume gets its folder.
    ASSERT_TRUE(WaitFor([&] { return IsFuseMount(Folder(letter)); }));
    std::ofstream(Folder(letter) / "表.txt") << "formatted";
    UnmountAndExpectViewsGone(unit, letter);
    const fs::path dump = HostPath("dump.img");
    ASSERT_NO_FATAL_FAILURE(DumpAfterUnmount(unit, letter, "blank.qvt", dump));
    ExpectFsckClean(dump);
    EXPECT_EQ(Mtype(dump, "表.txt"), "formatted");
}

// An ISO made by xorriso on the CD unit: its volume file is read only and
// xorriso and bsdtar list it; its folder serves find, cp and Python's
// os.walk with the Chinese names, and refuses writing.
TEST_F(DriveFilesTest, CdUnitServesIsoVolumeFileAndReadOnlyFolder)
{
    const fs::path source = HostPath("source");
    fs::create_directories(source / "资料");
    std::ofstream(source / "资料" / "报告.txt") << "quarterly report\n";
    std::string table(300000, 't');
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<char>('a' + i * 7 % 26);
    std::ofstream(source / "表.txt") << table;
    const CommandResult made = Run("xorriso -as mkisofs -quiet -J -R -V DATA -o " +
                                   Quoted(HostPath("disc.iso").string()) + " " + Quoted(source.string()));
    ASSERT_EQ(made.exitCode, 0) << made.output;

    QvtUnitAddress unit = 0;
    const char letter = MountCd("disc.iso", unit);
    ASSERT_FALSE(HasFailure());
    const fs::path volume = VolumeFile(letter);
    EXPECT_EQ(fs::file_size(volume), fs::file_size(HostPath("disc.iso")));
    EXPECT_EQ(ReadAll(volume), ReadAll(HostPath("disc.iso")));
    EXPECT_LT(::open(volume.c_str(), O_WRONLY | O_CLOEXEC), 0);
    const CommandResult xorriso = Run("xorriso -indev " + Quoted(volume.string()) + " -find / 2>/dev/null");
    EXPECT_NE(xorriso.output.find("报告.txt"), std::string::npos) << xorriso.output;
    const CommandResult bsdtar = Run("bsdtar -tf " + Quoted(volume.string()));
    EXPECT_NE(bsdtar.output.find("表.txt"), std::string::npos) << bsdtar.output;

    const fs::path folder = Folder(letter);
    ASSERT_TRUE(WaitFor([&] { return IsFuseMount(folder); }));
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
    EXPECT_EQ(ReadAll(folder / "资料" / "报告.txt"), "quarterly report\n");
    const CommandResult found = Run("find " + Quoted(folder.string()) + " -type f");
    EXPECT_NE(found.output.find("资料/报告.txt"), std::string::npos) << found.output;
    const CommandResult walked = Run("python3 -c 'import os,sys\nfor d,s,f in os.walk(sys.argv[1]):\n"
                                     " [print(os.path.relpath(os.path.join(d,n),sys.argv[1])) for n in f]' " +
                                     Quoted(folder.string()));
    EXPECT_NE(walked.output.find("资料/报告.txt"), std::string::npos) << walked.output;
    EXPECT_NE(walked.output.find("表.txt"), std::string::npos) << walked.output;
    const CommandResult copied = Run("cp -r " + Quoted(folder.string()) + " " + Quoted(HostPath("copy").string()));
    ASSERT_EQ(copied.exitCode, 0) << copied.output;
    EXPECT_EQ(ReadAll(HostPath("copy") / "表.txt"), table);
    const int created = ::open((folder / "新.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_LT(created, 0);
    EXPECT_EQ(errno, EROFS);

    UnmountAndExpectViewsGone(unit, letter);
    EXPECT_FALSE(fs::exists(folder));
}

// A unit let go while its view is still coming up (the view has opened the
// unit but not yet named its opens a view's) is unmounted at the first try,
// with no question; and the host keeps no descriptor of a view that ended.
TEST_F(DriveFilesTest, UnmountWhileTheViewStartsIsNotRefused)
{
    QvtUnitAddress unit = 0;
    char letter = 0;
    ASSERT_NO_FATAL_FAILURE(MakeSmallDisc(unit, letter));
    const auto hostDescriptors = [&] {
        const fs::path fds = "/proc/" + std::to_string(mHost.Pid()) + "/fd";
        return std::distance(fs::directory_iterator(fds), fs::directory_iterator());
    };
    // The first round opens what the host keeps for later rounds (its
    // connections to this process's windows among them).
    constexpr int kRounds = 8;
    long before = 0;
    for (int round = 0; round < kRounds; ++round) {
        if (round == 1)
            before = hostDescriptors();
        Ui::test::CDialogDriver noDialogs;
        CErrorState error(1, 1);
        ASSERT_EQ(*Core::QvtMountImage(&error, mDriver, mMutex, &unit, StoredPath("disc.iso").c_str(), nullptr,
                                       nullptr),
                  CErrorState());
        // Let the host start the view, then take the medium away at once.
        ASSERT_TRUE(WaitFor([&] { return ViewPid(VolumeFile(letter)) > 0; }));
        ASSERT_NO_FATAL_FAILURE(Unmount(unit));
        EXPECT_TRUE(noDialogs.Seen().empty());
        ASSERT_TRUE(WaitFor([&] { return ViewPid(VolumeFile(letter)) < 0 && !fs::exists(VolumeFile(letter)); }));
    }
    // A descriptor kept per view would grow with every round.
    EXPECT_LT(hostDescriptors() - before, kRounds / 2);
}

// A host that stops while a unit's view is still starting ends that view
// at once: it has taken nothing to write yet, and it may be waiting on a
// host that takes no more connections. The view is held stopped before it
// serves (a mount found served means it came too far: the round is let go
// and tried again).
TEST_F(DriveFilesTest, HostStopEndsAViewThatIsStillStartingAtOnce)
{
    QvtUnitAddress unit = 0;
    char letter = 0;
    ASSERT_NO_FATAL_FAILURE(MakeSmallDisc(unit, letter));

    pid_t view = -1;
    for (int attempt = 0; attempt < 10 && view < 0; ++attempt) {
        Ui::test::CDialogDriver noDialogs;
        CErrorState error(1, 1);
        ASSERT_EQ(*Core::QvtMountImage(&error, mDriver, mMutex, &unit, StoredPath("disc.iso").c_str(), nullptr,
                                       nullptr),
                  CErrorState());
        const auto end = std::chrono::steady_clock::now() + 10s;
        while ((view = ViewPid(VolumeFile(letter))) < 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(1ms);
        ASSERT_GT(view, 0);
        ::kill(view, SIGSTOP);
        if (!IsFuseMount(VolumeFile(letter)))
            break;
        ::kill(std::exchange(view, -1), SIGCONT);
        ASSERT_NO_FATAL_FAILURE(Unmount(unit));
        ASSERT_TRUE(WaitFor([&] { return ViewPid(VolumeFile(letter)) < 0; }));
    }
    ASSERT_GT(view, 0) << "every view came to serve before it could be held";

    // Well inside the time the host gives a serving view to let go.
    StopHostAndExpectViewsGone({letter}, 15s);
}

// While a file of the view is open, the unit's unmount is refused as for a
// volume that cannot be locked; forced, the view lets go (the open file
// then answers EIO) and what was fsync'd is on the disk.
TEST_F(DriveFilesTest, UnmountWithAFileOpenIsRefusedUnlessForced)
{
    CreateFatDisk("disk", kDiskBytes, kDriverHostPassphrase);
    QvtUnitAddress unit = 0;
    const char letter = MountDisk("disk.qvt", unit);
    ASSERT_FALSE(HasFailure());
    const int fd = ::open(VolumeFile(letter).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::vector<char> block(4096);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 13);
    const off_t tail = static_cast<off_t>(kDiskBytes - block.size());
    ASSERT_EQ(::pwrite(fd, block.data(), block.size(), tail), static_cast<ssize_t>(block.size()));
    ASSERT_EQ(::fsync(fd), 0);

    EXPECT_TRUE(QvtEjectDrive(letter, false).IsError());
    EXPECT_TRUE(IsFuseMount(VolumeFile(letter)));
    EXPECT_EQ(QvtEjectDrive(letter, true), CErrorState());
    std::vector<char> back(block.size());
    EXPECT_LT(::pread(fd, back.data(), back.size(), tail), 0);
    ::close(fd);
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(VolumeFile(letter)); }));

    ASSERT_EQ(MountWithPassphrase(unit, "disk.qvt"), CErrorState());
    ASSERT_TRUE(WaitFor([&] { return IsFuseMount(VolumeFile(letter)); }));
    const fs::path dump = HostPath("dump.img");
    ASSERT_NO_FATAL_FAILURE(Dump(letter, dump, 512));
    std::ifstream in(dump, std::ios::binary);
    in.seekg(tail);
    in.read(back.data(), static_cast<std::streamsize>(back.size()));
    EXPECT_EQ(back, block);
    UnmountAndExpectViewsGone(unit, letter);
}

// The host hears late that the view's last file closed (a new open takes
// the notice back): an unmount right after the last close is not refused,
// one while a file opened right after another's close is, and the host
// learns of that file's close too.
TEST_F(DriveFilesTest, UnmountRightAfterTheLastCloseSucceeds)
{
    CreateFatDisk("disk", kDiskBytes, kDriverHostPassphrase);
    QvtUnitAddress unit = 0;
    const char letter = MountDisk("disk.qvt", unit);
    ASSERT_TRUE(WaitFor([&] { return IsFuseMount(Folder(letter)); }));
    const auto writeAndClose = [&](const std::string& name) {
        const int fd = ::open((Folder(letter) / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0) << name;
        EXPECT_EQ(::write(fd, name.data(), name.size()), static_cast<ssize_t>(name.size()));
        EXPECT_EQ(::close(fd), 0);
    };
    struct SCase {
        const char* what;
        std::function<void()> lastUse; // ends with every file closed
    };
    const std::vector<SCase> cases = {
        {"a file written in the folder", [&] { writeAndClose("报告.txt"); }},
        {"files one after another",
         [&] {
             for (int i = 0; i < 20; ++i)
                 writeAndClose("表" + std::to_string(i) + ".txt");
         }},
        {"the volume file read", [&] {
             const int fd = ::open(VolumeFile(letter).c_str(), O_RDONLY | O_CLOEXEC);
             char boot[512];
             EXPECT_EQ(::pread(fd, boot, sizeof boot, 0), static_cast<ssize_t>(sizeof boot));
             EXPECT_EQ(::close(fd), 0);
         }}};
    for (const SCase& used : cases) {
        SCOPED_TRACE(used.what);
        used.lastUse();
        EXPECT_EQ(QvtEjectDrive(letter, false), CErrorState());
        ASSERT_TRUE(WaitFor([&] { return !fs::exists(VolumeFile(letter)); }));
        ASSERT_EQ(MountWithPassphrase(unit, "disk.qvt"), CErrorState());
        ASSERT_TRUE(WaitFor([&] { return IsFuseMount(Folder(letter)); }));
    }

    // A file opened at once after another closed keeps the unit busy.
    writeAndClose("前.txt");
    const int fd = ::open((Folder(letter) / "报告.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(QvtEjectDrive(letter, false).IsError());
    EXPECT_TRUE(IsFuseMount(Folder(letter)));
    ::close(fd);
    EXPECT_EQ(QvtEjectDrive(letter, false), CErrorState());
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(VolumeFile(letter)); }));
}

// What the file system keeps in memory of names (a folder made, a file
// removed) reaches the unit's sectors once the folder has been quiet a
// moment, with no fsync, close of a written file or unmount: read through
// the sg shim, past the view.
TEST_F(DriveFilesTest, NamesChangedInTheFolderReachTheUnitWhenItIsQuiet)
{
    CreateFatDisk("disk", kDiskBytes, kDriverHostPassphrase);
    QvtUnitAddress unit = 0;
    const char letter = MountDisk("disk.qvt", unit);
    ASSERT_TRUE(WaitFor([&] { return IsFuseMount(Folder(letter)); }));
    {
        std::ofstream(Folder(letter) / "旧文件.txt") << "old";
    }
    const fs::path dump = HostPath("dump.img");
    const auto rootNames = [&] {
        if (HasFatalFailure())
            return std::string();
        Dump(letter, dump, 512);
        return Run("MTOOLSRC=" + Quoted((Root() / "mtoolsrc-dirty").string()) + " mdir -b -i " +
                   Quoted(dump.string()) + " ::/")
            .output;
    };
    ASSERT_TRUE(WaitFor([&] { return rootNames().find("旧文件.txt") != std::string::npos; }, 20s));

    ASSERT_EQ(::mkdir((Folder(letter) / "新资料").c_str(), 0700), 0);
    ASSERT_EQ(::unlink((Folder(letter) / "旧文件.txt").c_str()), 0);
    std::string names;
    EXPECT_TRUE(WaitFor(
        [&] {
            names = rootNames();
            return names.find("新资料") != std::string::npos && names.find("旧文件.txt") == std::string::npos;
        },
        20s))
        << names;
    UnmountAndExpectViewsGone(unit, letter);
}

// A view killed in the middle of writing takes nothing else down: the host
// and the other unit's view serve on, the killed view's mount is cleared
// and the unit gets a new view; what was fsync'd before is whole.
TEST_F(DriveFilesTest, ViewKilledMidWriteLeavesHostAndOtherUnitsUp)
{
    CreateFatDisk("disk", kDiskBytes, kDriverHostPassphrase);
    MakeCookedIso(HostPath("iso-work").string(), HostPath("disc.iso").string());
    QvtUnitAddress disk = 0;
    QvtUnitAddress cd = 0;
    const char diskLetter = MountDisk("disk.qvt", disk);
    const char cdLetter = MountCd("disc.iso", cd);
    ASSERT_FALSE(HasFailure());
    const fs::path volume = VolumeFile(diskLetter);
    const pid_t view = ViewPid(volume);
    ASSERT_GT(view, 0);

    const int fd = ::open(volume.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::vector<char> kept(65536, 'k');
    const off_t area = static_cast<off_t>(kDiskBytes / 2);
    ASSERT_EQ(::pwrite(fd, kept.data(), kept.size(), area), static_cast<ssize_t>(kept.size()));
    ASSERT_EQ(::fsync(fd), 0);
    std::thread writer([&] {
        std::vector<char> more(65536, 'm');
        for (off_t at = area + static_cast<off_t>(kept.size());
             ::pwrite(fd, more.data(), more.size(), at) > 0 && at < static_cast<off_t>(kDiskBytes) - 65536;
             at += 65536) {
        }
    });
    std::this_thread::sleep_for(20ms);
    ASSERT_EQ(::kill(view, SIGKILL), 0);
    writer.join();
    ::close(fd);

    EXPECT_EQ(ReadAll(VolumeFile(cdLetter)), ReadAll(HostPath("disc.iso")));
    ASSERT_TRUE(WaitFor([&] { return ViewPid(volume) > 0 && ViewPid(volume) != view && IsFuseMount(volume); }));
    std::vector<char> back(kept.size());
    const int again = ::open(volume.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(again, 0);
    EXPECT_EQ(::pread(again, back.data(), back.size(), area), static_cast<ssize_t>(back.size()));
    ::close(again);
    EXPECT_EQ(back, kept);
    ExpectFsckClean(volume, true);
    UnmountAndExpectViewsGone(disk, diskLetter);
    UnmountAndExpectViewsGone(cd, cdLetter);
}

// A view killed while a program writes a file in its folder takes nothing
// else down: the host and the other unit serve on, and the unit gets a new
// view. What was fsync'd before is whole, and after the unit let go
// fsck.fat finds nothing to repair: the file system on the volume is the one
// of the last fsync, marked dirty, as a volume is that was not let go.
TEST_F(DriveFilesTest, ViewKilledMidWriteInTheFolderKeepsWhatWasSynced)
{
    CreateFatDisk("disk", kDiskBytes, kDriverHostPassphrase);
    MakeCookedIso(HostPath("iso-work").string(), HostPath("disc.iso").string());
    QvtUnitAddress disk = 0;
    QvtUnitAddress cd = 0;
    const char diskLetter = MountDisk("disk.qvt", disk);
    const char cdLetter = MountCd("disc.iso", cd);
    ASSERT_FALSE(HasFailure());
    const fs::path folder = Folder(diskLetter);
    ASSERT_TRUE(WaitFor([&] { return IsFuseMount(folder); }));
    const pid_t view = ViewPid(VolumeFile(diskLetter));
    ASSERT_GT(view, 0);

    // Synced: a whole file in a folder, and the first part of the one
    // that is being written when the view dies.
    const std::string report = Pattern(300000, 'r');
    const std::string synced = Pattern(1 << 20, 's');
    fs::create_directories(folder / "资料");
    {
        const int fd = ::open((folder / "资料" / "报告.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, report.data(), report.size()), static_cast<ssize_t>(report.size()));
        ASSERT_EQ(::fsync(fd), 0);
        ::close(fd);
    }
    const int fd = ::open((folder / "表.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, synced.data(), synced.size()), static_cast<ssize_t>(synced.size()));
    ASSERT_EQ(::fsync(fd), 0);
    // The writer goes on past the synced part, over and over, until the
    // view is gone.
    std::atomic<size_t> unsynced{0};
    std::thread writer([&] {
        const std::string more = Pattern(65536, 'm');
        const off_t first = static_cast<off_t>(synced.size());
        const off_t end = off_t{6} << 20;
        for (off_t at = first;; at = at + 65536 < end ? at + 65536 : first) {
            if (::pwrite(fd, more.data(), more.size(), at) != static_cast<ssize_t>(more.size()))
                return;
            unsynced += more.size();
        }
    });
    EXPECT_TRUE(WaitFor([&] { return unsynced >= 2u << 20; }));
    ASSERT_EQ(::kill(view, SIGKILL), 0);
    writer.join();
    ::close(fd);

    // The host and the other unit serve on; the disk gets a new view.
    EXPECT_EQ(::kill(mHost.Pid(), 0), 0);
    EXPECT_EQ(ReadAll(VolumeFile(cdLetter)), ReadAll(HostPath("disc.iso")));
    ASSERT_TRUE(WaitFor([&] {
        const pid_t now = ViewPid(VolumeFile(diskLetter));
        return now > 0 && now != view && IsFuseMount(folder);
    }));
    EXPECT_TRUE(ReadAll(folder / "资料" / "报告.txt") == report) << "报告.txt differs in the new view";
    EXPECT_TRUE(ReadAll(folder / "表.bin") == synced) << "表.bin differs in the new view";

    UnmountAndExpectViewsGone(disk, diskLetter);
    UnmountAndExpectViewsGone(cd, cdLetter);
    const fs::path dump = HostPath("dump.img");
    ASSERT_NO_FATAL_FAILURE(DumpAfterUnmount(disk, diskLetter, "disk.qvt", dump));
    ExpectFsckClean(dump, true);
    EXPECT_TRUE(Mtype(dump, "资料/报告.txt", true) == report) << "报告.txt differs";
    EXPECT_TRUE(Mtype(dump, "表.bin", true) == synced) << "表.bin differs";
}

// The folder of a FAT16 disk made by our own disk creator: Python's file
// writes and os.walk, cp -r, find and fio's verified writes work in it with
// Chinese names; after the unit let go, fsck.fat finds the volume clean and
// mtools reads what was written byte for byte.
TEST_F(DriveFilesTest, FatFolderServesRealProgramsAndKeepsWhatTheyWrote)
{
    QvtUnitAddress unit = 0;
    const char letter = MountFatDisk(unit);
    ASSERT_FALSE(HasFailure());
    const fs::path folder = Folder(letter);
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
    // The root, for which FAT keeps no time, and the volume file show when
    // the view took the medium.
    for (const fs::path& path : {folder, VolumeFile(letter)}) {
        struct stat status{};
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        EXPECT_LT(std::abs(status.st_mtime - ::time(nullptr)), 600) << path;
    }

    const std::string note = WriteNote();
    const CommandResult written = Run(
        "python3 -c 'import os,sys\nr=sys.argv[1]\nos.makedirs(os.path.join(r,\"资料\",\"表\"))\n"
        "f=open(os.path.join(r,\"资料\",\"报告.txt\"),\"w\")\nf.write(open(sys.argv[2]).read())\nf.flush()\n"
        "os.fsync(f.fileno())\nf.close()\n"
        "[print(os.path.relpath(os.path.join(d,n),r)) for d,s,fs in os.walk(r) for n in s+fs]' " +
        Quoted(folder.string()) + " " + Quoted(HostPath("note.txt").string()));
    ASSERT_EQ(written.exitCode, 0) << written.output;
    EXPECT_NE(written.output.find("资料/表"), std::string::npos) << written.output;
    EXPECT_NE(written.output.find("资料/报告.txt"), std::string::npos) << written.output;

    const fs::path tree = HostPath("tree");
    for (int i = 0; i < 40; ++i) {
        fs::create_directories(tree / ("目录" + std::to_string(i % 4)));
        std::ofstream(tree / ("目录" + std::to_string(i % 4)) / ("文件" + std::to_string(i) + ".txt"))
            << std::string(static_cast<size_t>(i * 997), static_cast<char>('a' + i % 26));
    }
    const CommandResult copied = Run("cp -r " + Quoted(tree.string()) + " " + Quoted((folder / "tree").string()));
    ASSERT_EQ(copied.exitCode, 0) << copied.output;
    const CommandResult compared = Run("diff -r " + Quoted(tree.string()) + " " + Quoted((folder / "tree").string()));
    EXPECT_EQ(compared.exitCode, 0) << compared.output;
    const CommandResult found = Run("find " + Quoted(folder.string()) + " -type f | wc -l");
    EXPECT_EQ(std::stoi(found.output), 41) << found.output;
    const CommandResult fio =
        Run("fio --name=verify --filename=" + Quoted((folder / "fio.bin").string()) +
            " --size=2m --bs=64k --rw=write --verify=crc32c --do_verify=1 --fsync_on_close=1 --output-format=terse");
    EXPECT_EQ(fio.exitCode, 0) << fio.output;
    struct statvfs space{};
    ASSERT_EQ(::statvfs(folder.c_str(), &space), 0);
    EXPECT_GT(space.f_bfree, 0u);
    EXPECT_LT(space.f_bfree, space.f_blocks);

    // The letter reaches the folder in every program: paths, free space,
    // the volume's name and the shell's "open" (the desktop's opener
    // replaced by one that writes down what it was given).
    const std::string root = std::string(1, letter) + ":\\";
    std::string host;
    ASSERT_EQ(Text::HostPathFromWindows(root + "tree", host), CErrorState());
    EXPECT_EQ(host, (folder / "tree").string());
    Win32::ULARGE_INTEGER total{};
    Win32::ULARGE_INTEGER free{};
    ASSERT_TRUE(Win32::GetDiskFreeSpaceExA(root.c_str(), nullptr, &total, &free));
    EXPECT_EQ(total.QuadPart, uint64_t{space.f_blocks} * space.f_frsize);
    char fileSystem[16] = {};
    ASSERT_TRUE(Win32::GetVolumeInformationA(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fileSystem,
                                             sizeof fileSystem));
    EXPECT_EQ(std::string(fileSystem).rfind("FAT", 0), 0u) << fileSystem;
    const fs::path opener = HostPath("opener");
    fs::create_directories(opener);
    std::ofstream(opener / "xdg-open") << "#!/bin/sh\nprintf '%s' \"$1\" > " << Quoted(HostPath("opened").string())
                                       << "\n";
    fs::permissions(opener / "xdg-open", fs::perms::owner_all);
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
    ::setenv("PATH", (opener.string() + ":" + path).c_str(), 1);
    const auto answer = reinterpret_cast<intptr_t>(Win32::ShellExecuteA(nullptr, "open", root.c_str(), nullptr,
                                                                        nullptr, 1));
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_GT(answer, 32);
    EXPECT_TRUE(WaitFor([&] { return ReadAll(HostPath("opened")) == folder.string(); }))
        << ReadAll(HostPath("opened"));

    UnmountAndExpectViewsGone(unit, letter);
    const fs::path dump = HostPath("dump.img");
    ASSERT_NO_FATAL_FAILURE(DumpAfterUnmount(unit, letter, "disk.qvt", dump));
    ExpectFsckClean(dump);
    EXPECT_EQ(Mtype(dump, "资料/报告.txt"), note);
    EXPECT_EQ(Mtype(dump, "tree/目录3/文件39.txt"), std::string(39 * 997, 'n'));
}

// A full volume answers ENOSPC and stays consistent.
TEST_F(DriveFilesTest, FullFatFolderAnswersEnospcAndStaysClean)
{
    QvtUnitAddress unit = 0;
    const char letter = MountFatDisk(unit);
    ASSERT_FALSE(HasFailure());
    const fs::path folder = Folder(letter);
    std::ofstream(folder / "小.txt") << "small";
    const CommandResult filled =
        Run("dd if=/dev/zero of=" + Quoted((folder / "满.bin").string()) + " bs=1M count=64 conv=fsync");
    EXPECT_NE(filled.exitCode, 0);
    EXPECT_NE(filled.output.find("No space left on device"), std::string::npos) << filled.output;
    struct statvfs space{};
    ASSERT_EQ(::statvfs(folder.c_str(), &space), 0);
    // Less than one write of dd's is left.
    EXPECT_LT(space.f_bfree * space.f_bsize, 1u << 20);
    EXPECT_EQ(ReadAll(folder / "小.txt"), "small");

    UnmountAndExpectViewsGone(unit, letter);
    const fs::path dump = HostPath("dump.img");
    ASSERT_NO_FATAL_FAILURE(DumpAfterUnmount(unit, letter, "disk.qvt", dump));
    ExpectFsckClean(dump);
    EXPECT_EQ(Mtype(dump, "小.txt"), "small");
}

// Another user can neither list the folders nor read the volume file of a
// unit that is not theirs.
TEST_F(DriveFilesTest, AnotherUserCannotReachTheViews)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a second user needs root";
    const char* user = "qvtdrivefiles";
    Run(std::string("useradd -M -s /bin/sh ") + user);
    if (Run(std::string("id -u ") + user).exitCode != 0)
        GTEST_SKIP() << "cannot make the user " << user;
    CreateFatDisk("disk", kDiskBytes, kDriverHostPassphrase);
    QvtUnitAddress unit = 0;
    const char letter = MountDisk("disk.qvt", unit);
    ASSERT_FALSE(HasFailure());
    // Even with every folder on the way opened to them.
    OpenWayToRoot();
    const auto as = [&](const std::string& command) {
        return Run(std::string("su -s /bin/sh ") + user + " -c " + Quoted(command));
    };
    EXPECT_NE(as("cat " + Quoted(VolumeFile(letter).string()) + " >/dev/null").exitCode, 0);
    EXPECT_NE(as("ls " + Quoted((Root() / "drives").string())).exitCode, 0);
    UnmountAndExpectViewsGone(unit, letter);
    Run(std::string("userdel ") + user);
}

// A root host serves a unit that another user mounted to that user: the
// view mounts for others with the kernel checking the modes it gives, and
// its files show that user, who formats the volume file, gets the folder
// and writes there; a third user reaches neither.
TEST_F(DriveFilesTest, RootHostServesAnotherUsersUnitToThatUserAlone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "being two further users needs root";
    Nt::test::CLocalUsers users(2);
    if (!users.Made())
        GTEST_SKIP() << users.Why();
    const uint32_t owner = users.Uid(0);
    const uint32_t stranger = users.Uid(1);
    const gid_t ownerGroup = GroupOf(owner);
    OpenWayToRoot();

    // A blank memory disk, its control file the owner's alone, mounted by
    // the owner (who reaches the root host's socket through its group).
    QvtUnitAddress unit = 0;
    const char letter = MountMemoryDiskAs(owner, "内存盘.qvt", unit);
    ASSERT_FALSE(HasFailure());
    const fs::path volume = VolumeFile(letter);
    const fs::path folder = Folder(letter);

    // Both mounts let others in for the kernel to check, as theirs, and
    // read ahead a whole largest command of the unit.
    const auto expectOwners = [&](const fs::path& path, mode_t mode) {
        SCOPED_TRACE(path.string());
        struct stat status{};
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, owner);
        EXPECT_EQ(status.st_gid, ownerGroup);
        EXPECT_EQ(status.st_mode & 07777, mode);
        const std::string options = "," + MountOptionsOf(path) + ",";
        EXPECT_NE(options.find(",allow_other,"), std::string::npos) << options;
        EXPECT_NE(options.find(",default_permissions,"), std::string::npos) << options;
        EXPECT_EQ(ReadAheadKbOf(path), "1024");
    };
    expectOwners(volume, 0600);
    const Nt::test::SCommandRun formatted = As(owner, "mkfs.fat -F 12 -n OWN " + Quoted(volume.string()));
    ASSERT_EQ(formatted.status, 0) << formatted.output;
    ASSERT_TRUE(WaitFor([&] { return IsFuseMount(folder); }));
    expectOwners(folder, 0700);
    const Nt::test::SCommandRun wrote =
        As(owner, "mkdir " + Quoted((folder / "资料").string()) + " && printf 季度 > " +
                      Quoted((folder / "资料" / "报告.txt").string()) + " && ls " + Quoted(folder.string()) +
                      " && cat " + Quoted((folder / "资料" / "报告.txt").string()));
    EXPECT_EQ(wrote.status, 0) << wrote.output;
    EXPECT_EQ(wrote.output, "资料\n季度");

    const std::string refused[] = {
        "ls " + Quoted(folder.string()),
        "cat " + Quoted((folder / "资料" / "报告.txt").string()),
        "touch " + Quoted((folder / "表.txt").string()),
        "cat " + Quoted(volume.string()) + " >/dev/null",
        "ls " + Quoted((Root() / "drives").string()),
    };
    for (const std::string& command : refused)
        EXPECT_NE(As(stranger, command).status, 0) << command;
    EXPECT_EQ(ReadAll(folder / "资料" / "报告.txt"), "季度") << "root reads it too";
    UnmountAndExpectViewsGone(unit, letter);
}

} // namespace
} // namespace Qvt::test
