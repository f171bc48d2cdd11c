// The memory-disk wizard beside the real driver: the export, found in the
// core library by its exported name, is answered as a user would, and the
// control file it writes is mounted on a disk unit of the driver host
// program. What the unit then holds is read through its drive letter with
// the sg shim and judged by fsck.fat, blkid and mtools.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QSpinBox>
#include <QWidget>

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "Base/LittleEndian.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/tests/DriverHostFixture.h"
#include "QvtCoreDLL/tests/IsoFixtures.h"
#include "Shared/DriverAPI/DriverRecords.h"
#include "Shared/Image/FatLayout.h"
#include "Shared/Image/tests/FatOracle.h"
#include "TestSupport/ShellCommand.h"

namespace Qvt::Core {
namespace {

using test::CommandResult;
using Ui::test::CDialogDriver;
using RunNewMemDiskWizard = CErrorState* (*)(CErrorState*, char*, uint32_t);

constexpr uint64_t kMB = 1048576;

std::vector<uint8_t> ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class MemDiskDriver : public test::DriverHostTest {
protected:
    // Runs the wizard through the library's export: `sizeMB` typed into the
    // size box, the two boxes set, `name` in the test's folder given on the
    // data-file page, and Finish. The export hands the control file's path
    // back as the system stores it.
    void RunWizard(const std::string& name, int sizeMB, bool format, bool pageable)
    {
        const auto run =
            reinterpret_cast<RunNewMemDiskWizard>(dlsym(RTLD_DEFAULT, "_43362A415BC4E31D2919CF99933CB61952C889D5_"));
        ASSERT_NE(run, nullptr);
        CDialogDriver driver;
        driver.Expect("frmNewImageWizard", [&](QWidget& frame) {
            QWidget& params = *CDialogDriver::Find(frame, "frmMemDiskImageParams");
            auto* size = qobject_cast<QSpinBox*>(CDialogDriver::Find(params, "cseMemDiskSize"));
            size->setFocus();
            size->selectAll();
            Ui::test::TypeText(size, QString::number(sizeMB));
            const std::pair<const char*, bool> boxes[] = {{"ckbIsAutoFormat", format}, {"ckbIsPageableMemory", pageable}};
            for (const auto& [box, on] : boxes)
                if (qobject_cast<QCheckBox*>(CDialogDriver::Find(params, box))->isChecked() != on)
                    CDialogDriver::Click(params, box);
            CDialogDriver::Click(params, "btnNext");
            QWidget& fileSet = *CDialogDriver::Find(frame, "frmFilePartSet");
            CDialogDriver::Type(fileSet, "edtControlFileName", QString::fromStdString(HostPath(name).string()));
            CDialogDriver::Click(fileSet, "btnNext");
            CDialogDriver::Click(*CDialogDriver::Find(frame, "frmCreatingProgress"), "btnFinish");
        });
        char path[260] = {};
        CErrorState error(1, 1);
        run(&error, path, sizeof path);
        ASSERT_EQ(error, CErrorState());
        EXPECT_EQ(driver.Pending(), 0u);
        EXPECT_EQ(path, StoredPath(name));
    }

    // Mounts the control file `name` on the first disk unit, without a
    // prompt; its drive letter.
    char Mount(const std::string& name)
    {
        EXPECT_TRUE(FindUnit(kQvtUnitKindDisk, mUnit));
        CDialogDriver noDialogs;
        CErrorState error(1, 1);
        EXPECT_EQ(*QvtMountImage(&error, mDriver, mMutex, &mUnit, StoredPath(name).c_str(), nullptr, nullptr),
                  CErrorState());
        const char letter = DriveLetter(mUnit);
        EXPECT_NE(letter, 0);
        return letter;
    }

    // The whole unit, read through its letter.
    std::filesystem::path DumpUnit(char letter, const std::string& name, uint64_t size)
    {
        const std::filesystem::path dump = Root() / name;
        Dump(letter, dump, 512);
        EXPECT_EQ(std::filesystem::file_size(dump), size);
        return dump;
    }

    QvtUnitAddress mUnit = 0;
};

TEST_F(MemDiskDriver, TheWizardsDiskMountsFormattedWithTheFileSystemItsSizeGives)
{
    struct SCase {
        int sizeMB;
        bool pageable;
        uint8_t kind;
    };
    // 2 MB holds no FAT16 layout: the formatter writes FAT12 there.
    const SCase cases[] = {
        {1, false, eQvtFatKind_Fat12},
        {2, true, eQvtFatKind_Fat12},
        {100, true, eQvtFatKind_Fat16},
        {300, false, eQvtFatKind_Fat32},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.sizeMB) + " MB" + (c.pageable ? ", pageable" : ""));
        const std::string name = "内存" + std::to_string(c.sizeMB) + ".QVT";
        ASSERT_NO_FATAL_FAILURE(RunWizard(name, c.sizeMB, true, c.pageable));
        const char letter = Mount(name);
        ASSERT_NE(letter, 0);
        const uint64_t size = c.sizeMB * kMB;
        const std::filesystem::path dump = DumpUnit(letter, "dump.img", size);
        Unmount(mUnit);

        FatData layout;
        ASSERT_TRUE(ChooseFatLayout(c.kind, size / 512, layout));
        EXPECT_TRUE(test::FsckAccepts(dump.string(), layout));
        // The volume's serial, where its boot sector keeps it.
        const std::vector<uint8_t> volume = ReadAll(dump);
        const uint32_t serial = LoadLE32(volume.data() + (c.kind == eQvtFatKind_Fat32 ? 67 : 39));
        EXPECT_TRUE(test::BlkidAccepts(dump.string(), layout, serial));
        std::filesystem::remove(dump);
    }
}

TEST_F(MemDiskDriver, AFileWrittenThroughTheUnitReadsBackAndARemountIsFreshlyFormatted)
{
    constexpr uint64_t kSize = 16 * kMB;
    ASSERT_NO_FATAL_FAILURE(RunWizard("内存.QVT", 16, true, false));
    const char letter = Mount("内存.QVT");
    ASSERT_NE(letter, 0);
    const std::string note = WriteNote();
    ASSERT_NO_FATAL_FAILURE(CopyIntoUnit(letter, Root() / "written.img", Root() / "note.txt", "NOTE.TXT"));

    // The unit serves the note it was given.
    const std::filesystem::path reread = DumpUnit(letter, "reread.img", kSize);
    EXPECT_TRUE(ReadAll(reread) == ReadAll(Root() / "written.img"));
    ExpectNote(reread, note);

    // Memory keeps nothing past the unmount: mounted again, the disk is a
    // new, empty volume.
    Unmount(mUnit);
    const char again = Mount("内存.QVT");
    ASSERT_NE(again, 0);
    const std::filesystem::path fresh = DumpUnit(again, "fresh.img", kSize);
    Unmount(mUnit);
    FatData layout;
    ASSERT_TRUE(ChooseFatLayout(eQvtFatKind_Fat16, kSize / 512, layout));
    EXPECT_TRUE(test::FsckAccepts(fresh.string(), layout));
    const CommandResult listed = test::RunCommand("mdir -b -i " + test::Quoted(fresh.string()) + " ::/");
    EXPECT_EQ(listed.output, "") << "the remounted disk lists files";
    EXPECT_NE(test::RunCommand("mtype -i " + test::Quoted(fresh.string()) + " ::/NOTE.TXT").exitCode, 0);
}

TEST_F(MemDiskDriver, WithoutFormattingTheUnitIsAllZerosAndHoldsNoFileSystem)
{
    constexpr uint64_t kSize = 4 * kMB;
    ASSERT_NO_FATAL_FAILURE(RunWizard("空.QVT", 4, false, true));
    const char letter = Mount("空.QVT");
    ASSERT_NE(letter, 0);
    const std::filesystem::path dump = DumpUnit(letter, "dump.img", kSize);
    Unmount(mUnit);
    const std::vector<uint8_t> bytes = ReadAll(dump);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; }));
    const CommandResult probed = test::RunCommand("blkid -p -o export " + test::Quoted(dump.string()));
    EXPECT_NE(probed.exitCode, 0) << probed.output;
    EXPECT_EQ(probed.output.find("TYPE="), std::string::npos) << probed.output;
}

} // namespace
} // namespace Qvt::Core
