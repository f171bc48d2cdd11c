// The doctor's repair end to end, beside the real driver host: an encrypted
// file disk whose data file was moved is refused by the mount export, is
// repaired through the doctor export of the core library (its dialogs
// answered by the dialog driver), then mounts and serves, through the unit's
// drive letter, exactly the plain text it was made of. While it is mounted
// the driver holds its control file, and a save fails without changing it.
#include <gtest/gtest.h>

#include <QTreeWidget>
#include <QWidget>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Base/Win32Error.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/tests/DriverHostFixture.h"
#include "Shared/Image/QvtStream.h"

namespace Qvt::Core {
namespace {

namespace fs = std::filesystem;
using Ui::test::CDialogDriver;
using test::Bytes;

constexpr uint64_t kPartSize = 2 << 20;

class ImageDoctorDriver : public test::DriverHostTest {
protected:
    // The mount export without a prompt, as for an image it refuses first.
    CErrorState MountUnprompted(QvtUnitAddress unit, const std::string& image)
    {
        CDialogDriver noDialogs;
        CErrorState error(1, 1);
        QvtMountImage(&error, mDriver, mMutex, &unit, StoredPath(image).c_str(), nullptr, nullptr);
        return error;
    }
};

TEST_F(ImageDoctorDriver, AnImageWithAMovedDataFileIsRepairedAndThenMountsAndReadsBack)
{
    Bytes plain(2 * kPartSize);
    std::mt19937 random(59);
    for (uint8_t& byte : plain)
        byte = static_cast<uint8_t>(random());
    CreateFileDisk("disk", plain.size(), test::kDriverHostPassphrase, 2, [&](CQvtStream& stream) {
        CErrorState written;
        for (uint64_t at = 0; at < plain.size() && written.IsntError(); at += 1 << 16)
            written = stream.Write(1 << 16, plain.data() + at);
        return written;
    });
    const fs::path moved = HostPath("moved") / "second-part.bin";
    fs::create_directories(moved.parent_path());
    fs::rename(HostPath("disk.002"), moved);

    QvtUnitAddress unit = 0;
    ASSERT_TRUE(FindUnit(kQvtUnitKindDisk, unit));
    EXPECT_EQ(MountUnprompted(unit, "disk.qvt"), CErrorState(-99914, Win32::ERROR_FILE_NOT_FOUND));

    // The repair: the second row located at its new place, saved, and the
    // doctor closed, which the export answers with -99987.
    CErrorState error(1, 1);
    {
        CDialogDriver doctor;
        doctor.Expect("frmImageDoctor", [&](QWidget& w) {
            doctor.Expect("OpenDialog", [&](QWidget& dialog) {
                CDialogDriver::ChooseFile(dialog, QString::fromStdString(moved.string()));
            });
            auto* list = static_cast<QTreeWidget*>(CDialogDriver::Find(w, "lvFileInfoSet"));
            list->setCurrentItem(list->topLevelItem(1));
            CDialogDriver::Click(w, "btnBrowser");
            CDialogDriver::Click(w, "btnSave");
            CDialogDriver::Click(w, "btnCancel");
        });
        EXPECT_EQ(*QvtRepairImage(&error, StoredPath("disk.qvt").c_str()), CErrorState(-99987, 0));
    }
    const std::map<std::string, std::string> fields = PythonReads("disk.qvt");
    EXPECT_EQ(fields.at("status"), "ok");
    EXPECT_EQ(fields.at("3.datafile.0"), "0,2097152," + test::Hex(std::string("disk.001")));
    EXPECT_EQ(fields.at("3.datafile.1"), "2097152,2097152," + test::Hex(std::string("moved\\second-part.bin")));

    ASSERT_EQ(MountWithPassphrase(unit, "disk.qvt"), CErrorState());
    ASSERT_NO_FATAL_FAILURE(Dump(DriveLetter(unit), Root() / "dump.img", 512));
    EXPECT_TRUE(FileBytes("dump.img") == plain) << "the repaired image serves other sectors than it was made of";

    // Mounted, the image's control file is held by the driver: with its
    // first data file renamed behind the driver's back and located again,
    // the save is refused with the doctor's box and the file stays as it is.
    const Bytes repaired = FileBytes("disk.qvt");
    fs::rename(HostPath("disk.001"), HostPath("aside.001"));
    {
        CDialogDriver doctor;
        doctor.Expect("frmImageDoctor", [&](QWidget& w) {
            doctor.Expect("OpenDialog", [&](QWidget& dialog) {
                CDialogDriver::ChooseFile(dialog, QString::fromStdString(HostPath("aside.001").string()));
            });
            doctor.Expect("MessageBox", [](QWidget& box) {
                EXPECT_EQ(box.windowTitle(), QStringLiteral("空间不够"));
                CDialogDriver::Click(box, "btnOK");
            });
            auto* list = static_cast<QTreeWidget*>(CDialogDriver::Find(w, "lvFileInfoSet"));
            list->setCurrentItem(list->topLevelItem(0));
            CDialogDriver::Click(w, "btnBrowser");
            CDialogDriver::Click(w, "btnSave");
            EXPECT_TRUE(CDialogDriver::Find(w, "btnSave")->isEnabled()) << "a failed save can be tried again";
            CDialogDriver::Click(w, "btnCancel");
        });
        EXPECT_EQ(*QvtRepairImage(&error, StoredPath("disk.qvt").c_str()), CErrorState(-99987, 0));
    }
    EXPECT_TRUE(FileBytes("disk.qvt") == repaired);
    fs::rename(HostPath("aside.001"), HostPath("disk.001"));

    EXPECT_EQ(*QvtUnmountDevices(&error, mDriver, mMutex, &unit), CErrorState());
}

} // namespace
} // namespace Qvt::Core
