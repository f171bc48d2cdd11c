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

#include "Platform/Kernel/host/tests/HostProcess.h"
#include "Platform/Ui/testing/UiTestSupport.h"
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "Shared/Common/LittleEndian.h"
#include "Shared/Common/QvtMemory.h"
#include "Shared/DriverAPI/DriverRecords.h"
#include "Shared/Image/ImageFactory.h"
#include "Shared/Image/QvtStream.h"
#include "Shared/Image/tests/ControlFileTestSupport.h"
#include "TestSupport/ShellCommand.h"

namespace Qvt::Core {
namespace {

namespace fs = std::filesystem;
using Ui::test::CDialogDriver;
using test::Bytes;

constexpr const char* kPassphrase = "Tr0ub4dor&3";
constexpr uint64_t kPartSize = 2 << 20;

class ImageDoctorDriver : public test::ControlFileTest {
protected:
    ImageDoctorDriver() { OverrideDLLApplication(&Ui::test::TestApplication()); }

    void SetUp() override
    {
        ControlFileTest::SetUp();
        ASSERT_TRUE(CImageFactory::CreateInstance().IsntError());
        ASSERT_TRUE(mHost.Start(QVT_HOST, {"--sg-peer"}));
        CErrorState error;
        QvtCreateDriverAPI(&error, &mDriver, &mMutex);
        ASSERT_EQ(error, CErrorState());
    }
    void TearDown() override
    {
        if (mDriver != nullptr)
            QvtDestroyDriverAPI(mDriver, mMutex);
        EXPECT_EQ(mHost.Terminate(), 0);
        CImageFactory::DestroyInstance();
        ControlFileTest::TearDown();
    }

    // An AES file disk of two data files whose sectors hold `plain`,
    // written through the image's own stream as the disk creator writes.
    void CreateDisk(const std::string& name, const Bytes& plain)
    {
        CQvControlFile control(test::FixedClock);
        ASSERT_EQ(control.Create(FILE_DISK_IMAGE_TYPE, "Disk", 2, AES_ALGORITHM, CBC_MODE, 0, plain.size(), false,
                                 kPassphrase, "owner", nullptr, nullptr, nullptr, &mPool, &mCipher),
                  CErrorState());
        auto* disk = new CQvtFileDiskMountInfo;
        CQvtMountInfo holder;
        holder.AttachMountInfo(disk);
        ASSERT_EQ(disk->SetControlFilePath(StoredPath(name + ".QVT").c_str()), CErrorState());
        disk->SetTotalOrigionDataSize(plain.size());
        disk->SetCipherAlgorithm(AES_ALGORITHM);
        disk->SetCipherMode(CBC_MODE);
        for (const char* part : {".001", ".002"}) {
            CQvtFileInfo* data = nullptr;
            ASSERT_EQ(disk->FileInfoSet().AddFileInfo(plain.size() / 2, &data), CErrorState());
            ASSERT_EQ(data->SetPath(StoredPath(name + part).c_str()), CErrorState());
        }
        std::vector<uint8_t> key(mCipher.GetKeyExportSize());
        ASSERT_EQ(mCipher.ExportKey(key.data(), static_cast<uint32_t>(key.size())), CErrorState());
        CQvtStream* stream = nullptr;
        ASSERT_EQ(CImageFactory::Instance()->CreateImageStream(key.data(), static_cast<uint32_t>(key.size()), disk,
                                                               &stream, CFILE_OPEN_ALWAYS | CFILE_CREATE_ALWAYS,
                                                               false),
                  CErrorState());
        CErrorState written;
        for (uint64_t at = 0; at < plain.size() && written.IsntError(); at += 1 << 16)
            written = stream->Write(1 << 16, plain.data() + at);
        if (written.IsntError())
            written = stream->Flush();
        delete stream;
        WipeMemory(key.data(), key.size());
        ASSERT_EQ(written, CErrorState());
        disk->SetDataStreamLength(plain.size());
        ASSERT_EQ(disk->FileObject().Close(), CErrorState());
        ASSERT_EQ(disk->FileInfoSet().CloseFiles(), CErrorState());
        ASSERT_EQ(control.SetMountInfo(holder, true), CErrorState());
        WriteChain(control, name + ".QVT");
    }

    QvtUnitAddress DiskUnit()
    {
        std::vector<QvtDeviceListEntry> entries(32);
        uint32_t count = 0;
        EXPECT_EQ(mDriver->ListDevices(entries.data(), static_cast<uint32_t>(entries.size()), &count), CErrorState());
        for (uint32_t i = 0; i < count; ++i)
            if (LoadLE32(entries[i].bytes + QvtDeviceListEntry::kUnitKind) == kQvtUnitKindDisk)
                return LoadLE32(entries[i].bytes + QvtDeviceListEntry::kAddress);
        ADD_FAILURE() << "the driver has no disk unit";
        return 0;
    }

    CErrorState Mount(QvtUnitAddress unit, const std::string& image, bool prompted)
    {
        CDialogDriver dialogs;
        if (prompted)
            dialogs.Expect("frmPassphrase", [](QWidget& w) {
                CDialogDriver::Type(w, "edtPassphrase", QString::fromUtf8(kPassphrase));
                CDialogDriver::Click(w, "btnOK");
            });
        CErrorState error(1, 1);
        QvtMountImage(&error, mDriver, mMutex, &unit, StoredPath(image).c_str(), nullptr, nullptr);
        return error;
    }

    // Every block the unit serves, read through its drive letter.
    Bytes Dump(QvtUnitAddress unit)
    {
        QvtDeviceInfo info{};
        EXPECT_EQ(mDriver->QueryDevice(unit, &info), CErrorState());
        const std::string device = std::string("/dev/qvtsg/") + static_cast<char>(info.bytes[QvtDeviceInfo::kDriveLetter]);
        const std::string tool = "env LD_PRELOAD=" QVT_SGSHIM_PATH " QVT_ROOT='" + test::StateRootPath() + "' ";
        test::RunCommand(tool + "sg_turs " + device); // the attach's unit attention
        const test::CommandResult dd =
            test::RunCommand(tool + "sg_dd if=" + device + " of=" + HostPath("dump.img").string() + " bs=512 bpt=128");
        EXPECT_EQ(dd.exitCode, 0) << dd.output;
        return FileBytes("dump.img");
    }

    CQvtGlobalRandomPool mPool;
    CCipherContext mCipher;
    Nt::test::CHostProcess mHost;
    IQvtDriverAPI* mDriver = nullptr;
    HANDLE mMutex = nullptr;
};

TEST_F(ImageDoctorDriver, AnImageWithAMovedDataFileIsRepairedAndThenMountsAndReadsBack)
{
    Bytes plain(2 * kPartSize);
    std::mt19937 random(59);
    for (uint8_t& byte : plain)
        byte = static_cast<uint8_t>(random());
    CreateDisk("disk", plain);
    const fs::path moved = HostPath("moved") / "second-part.bin";
    fs::create_directories(moved.parent_path());
    fs::rename(HostPath("disk.002"), moved);

    const QvtUnitAddress unit = DiskUnit();
    EXPECT_EQ(Mount(unit, "disk.QVT", false), CErrorState(-99914, 0));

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
        EXPECT_EQ(*QvtRepairImage(&error, StoredPath("disk.QVT").c_str()), CErrorState(-99987, 0));
    }
    const std::map<std::string, std::string> fields = PythonReads("disk.QVT");
    EXPECT_EQ(fields.at("status"), "ok");
    EXPECT_EQ(fields.at("3.datafile.0"), "0,2097152," + test::Hex(std::string("disk.001")));
    EXPECT_EQ(fields.at("3.datafile.1"), "2097152,2097152," + test::Hex(std::string("moved\\second-part.bin")));

    ASSERT_EQ(Mount(unit, "disk.QVT", true), CErrorState());
    EXPECT_TRUE(Dump(unit) == plain) << "the repaired image serves other sectors than it was made of";

    // Mounted, the image's control file is held by the driver: with its
    // first data file renamed behind the driver's back and located again,
    // the save is refused with the doctor's box and the file stays as it is.
    const Bytes repaired = FileBytes("disk.QVT");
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
        EXPECT_EQ(*QvtRepairImage(&error, StoredPath("disk.QVT").c_str()), CErrorState(-99987, 0));
    }
    EXPECT_TRUE(FileBytes("disk.QVT") == repaired);
    fs::rename(HostPath("aside.001"), HostPath("disk.001"));

    CErrorState unmounted(1, 1);
    QvtUnitAddress address = unit;
    EXPECT_EQ(*QvtUnmountDevices(&unmounted, mDriver, mMutex, &address), CErrorState());
}

} // namespace
} // namespace Qvt::Core
