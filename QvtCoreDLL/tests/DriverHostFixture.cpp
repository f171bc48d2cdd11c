/*
 * Runs the core library next to a live driver host and gives tests helpers for making, mounting
 * and inspecting images. SetUp creates the image factory, lets a subclass fill the root, starts
 * the host, then obtains a driver interface and its mutex; TearDown undoes these steps in reverse
 * order. File disks are built by writing data through a cipher stream and then storing the mount
 * info in a control file. Mounts go through the export while a dialog driver answers the
 * passphrase prompt. Unit contents are moved with shell SCSI tools and mtools run against the
 * test's root, then checked by comparing dumps and by searching the stored files for plain text.
 */
#include "QvtCoreDLL/tests/DriverHostFixture.h"

#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>

#include "Base/LittleEndian.h"
#include "Base/QvtMemory.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/tests/IsoFixtures.h"
#include "Shared/Image/ImageFactory.h"
#include "Shared/Image/QvtDiskFormatter.h"
#include "Shared/Image/QvtStream.h"

namespace Qvt::test {

using namespace Core;
using Ui::test::CDialogDriver;

// The application is handed over in the constructor, before SetUp, so exports that show forms
// already have one.
DriverHostTest::DriverHostTest()
{
    OverrideDLLApplication(&Ui::test::TestApplication());
}

void DriverHostTest::SetUp()
{
    ControlFileTest::SetUp();
    ASSERT_TRUE(CImageFactory::CreateInstance().IsntError());
    // Runs before Start so the host finds whatever a subclass placed on the root.
    PrepareRoot();
    ASSERT_TRUE(mHost.Start(QVT_HOST, HostOptions()));
    CErrorState error;
    QvtCreateDriverAPI(&error, &mDriver, &mMutex);
    ASSERT_EQ(error, CErrorState());
}

void DriverHostTest::TearDown()
{
    // mDriver stays null if SetUp stopped before the interface was created, so only a created
    // interface is destroyed.
    if (mDriver != nullptr)
        QvtDestroyDriverAPI(mDriver, mMutex);
    EXPECT_EQ(mHost.Terminate(), 0);
    CImageFactory::DestroyInstance();
    ControlFileTest::TearDown();
}

void DriverHostTest::CreateFileDisk(const std::string& name, uint64_t size, const char* passphrase,
                                    uint32_t dataFiles, const std::function<CErrorState(CQvtStream& stream)>& fill)
{
    CQvControlFile control(FixedClock);
    ASSERT_EQ(control.Create(FILE_DISK_IMAGE_TYPE, "Disk", dataFiles, AES_ALGORITHM, CBC_MODE, 0, size, false,
                             passphrase, "owner", nullptr, nullptr, nullptr, &mPool, &mCipher),
              CErrorState());
    // disk is never deleted here: it is attached to holder, which SetMountInfo later hands to the
    // control file.
    auto* disk = new CQvtFileDiskMountInfo;
    CQvtMountInfo holder;
    holder.AttachMountInfo(disk);
    ASSERT_EQ(disk->SetControlFilePath(StoredPath(name + ".qvt").c_str()), CErrorState());
    disk->SetTotalOrigionDataSize(size);
    disk->SetCipherAlgorithm(AES_ALGORITHM);
    disk->SetCipherMode(CBC_MODE);
    // Data files are numbered from 1. For example, name "disk" with two files gives "disk.001" and
    // "disk.002", and 20 MB split over 2 gives 10 MB each; integer division drops any remainder.
    for (uint32_t i = 1; i <= dataFiles; ++i) {
        char extension[16];
        std::snprintf(extension, sizeof extension, ".%03u", i);
        CQvtFileInfo* data = nullptr;
        ASSERT_EQ(disk->FileInfoSet().AddFileInfo(size / dataFiles, &data), CErrorState());
        ASSERT_EQ(data->SetPath(StoredPath(name + extension).c_str()), CErrorState());
    }

    // The key comes from mCipher, which control.Create prepared, and is used only to open the
    // stream.
    std::vector<uint8_t> key(mCipher.GetKeyExportSize());
    ASSERT_EQ(mCipher.ExportKey(key.data(), static_cast<uint32_t>(key.size())), CErrorState());
    CQvtStream* stream = nullptr;
    ASSERT_EQ(CImageFactory::Instance()->CreateImageStream(key.data(), static_cast<uint32_t>(key.size()), disk,
                                                           &stream, CFILE_OPEN_ALWAYS | CFILE_CREATE_ALWAYS, false),
              CErrorState());
    // Flush runs only if fill succeeded, so fill's error is the one reported. The stream is
    // deleted and the key wiped before the assertion, so a failure leaves neither behind.
    CErrorState written = fill(*stream);
    if (written.IsntError())
        written = stream->Flush();
    delete stream;
    WipeMemory(key.data(), key.size());
    ASSERT_EQ(written, CErrorState());
    // All files are closed before SetMountInfo records the mount info; WriteChain then writes the
    // control file as name.qvt.
    disk->SetDataStreamLength(size);
    ASSERT_EQ(disk->FileObject().Close(), CErrorState());
    ASSERT_EQ(disk->FileInfoSet().CloseFiles(), CErrorState());
    ASSERT_EQ(control.SetMountInfo(holder, true), CErrorState());
    WriteChain(control, name + ".qvt");
}

void DriverHostTest::CreateFatDisk(const std::string& name, uint64_t size, const char* passphrase)
{
    // Zeros are written in 64 KiB chunks, stopping at the first error; a 1 MiB disk takes 16
    // writes. The disk is formatted only if every write succeeded.
    CreateFileDisk(name, size, passphrase, 1, [size](CQvtStream& stream) {
        const std::vector<uint8_t> zeros(1 << 16);
        CErrorState written;
        for (uint64_t at = 0; at < size && written.IsntError(); at += zeros.size())
            written = stream.Write(static_cast<uint32_t>(zeros.size()), zeros.data());
        return written.IsError() ? written : CQvtDiskFormatter::FormatFileDisk(&stream, eQvtFileSystemChoice_Fat16);
    });
}

std::vector<QvtDeviceListEntry> DriverHostTest::Units()
{
    // The list has room for 32 entries. If the driver reports more, for example 40, only the 32
    // that fit are kept.
    std::vector<QvtDeviceListEntry> entries(32);
    uint32_t count = 0;
    EXPECT_EQ(mDriver->ListDevices(entries.data(), static_cast<uint32_t>(entries.size()), &count), CErrorState());
    entries.resize(std::min<size_t>(count, entries.size()));
    return entries;
}

bool DriverHostTest::FindUnit(uint32_t kind, QvtUnitAddress& unit)
{
    for (const auto& entry : Units())
        if (LoadLE32(entry.bytes + QvtDeviceListEntry::kUnitKind) == kind) {
            unit = LoadLE32(entry.bytes + QvtDeviceListEntry::kAddress);
            return true;
        }
    return false;
}

char DriverHostTest::DriveLetter(QvtUnitAddress unit)
{
    // Because info starts zeroed, a failed query yields letter 0.
    QvtDeviceInfo info{};
    EXPECT_EQ(mDriver->QueryDevice(unit, &info), CErrorState());
    return static_cast<char>(info.bytes[QvtDeviceInfo::kDriveLetter]);
}

CErrorState DriverHostTest::MountWithPassphrase(QvtUnitAddress unit, const std::string& image, CQvtUser* user,
                                                bool tickReadOnly)
{
    CDialogDriver dialogs;
    dialogs.Expect("frmPassphrase", [=](QWidget& w) {
        if (tickReadOnly)
            CDialogDriver::Click(w, "ckbIsReadOnly");
        CDialogDriver::Type(w, "edtPassphrase", QString::fromUtf8(kDriverHostPassphrase));
        CDialogDriver::Click(w, "btnOK");
    });
    // The error starts at a value other than success, so it reads as success only if the export
    // overwrites it.
    CErrorState error(1, 1);
    QvtMountImage(&error, mDriver, mMutex, &unit, StoredPath(image).c_str(), nullptr, user);
    // A pending count of zero means the expected prompt appeared and was answered.
    EXPECT_EQ(dialogs.Pending(), 0u) << "the prompt was not shown";
    return error;
}

CommandResult DriverHostTest::Tool(const std::string& command) const
{
    // LD_PRELOAD loads the sg shim into the tool. The root is single-quoted so that spaces in the
    // path survive the shell.
    return RunCommand("env LD_PRELOAD=" QVT_SGSHIM_PATH " QVT_ROOT='" + Root().string() + "' " + command);
}

void DriverHostTest::Dump(char letter, const std::filesystem::path& dump, uint32_t blockSize) const
{
    // The result is ignored. This command only takes the pending condition, so the reads that
    // follow are not answered with it.
    Tool(std::string("sg_turs /dev/qvtsg/") + letter); // the attach's unit attention
    // bpt is the number of blocks per command: with 512-byte blocks, 65536 / 512 gives 128 blocks,
    // i.e. 64 KB per READ.
    const CommandResult dd = Tool(std::string("sg_dd if=/dev/qvtsg/") + letter + " of=" + dump.string() +
                                  " bs=" + std::to_string(blockSize) + " bpt=" + std::to_string(65536 / blockSize));
    ASSERT_EQ(dd.exitCode, 0) << dd.output;
}

void DriverHostTest::Unmount(QvtUnitAddress unit)
{
    CErrorState error(1, 1);
    // QvtUnmountDevices returns a pointer to the error record, so it is dereferenced for the
    // comparison.
    ASSERT_EQ(*QvtUnmountDevices(&error, mDriver, mMutex, &unit), CErrorState());
    QvtDeviceInfo info{};
    ASSERT_EQ(mDriver->QueryDevice(unit, &info), CErrorState());
    EXPECT_EQ(info.bytes[QvtDeviceInfo::kImageAttached], 0);
}

void DriverHostTest::StartHostAgain()
{
    ASSERT_TRUE(mHost.Start(QVT_HOST, HostOptions()));
}

void DriverHostTest::CopyIntoUnit(char letter, const std::filesystem::path& volume, const std::filesystem::path& file,
                                  const std::string& name) const
{
    // mcopy edits only the dumped image file. The whole volume is then written back in 512-byte
    // blocks.
    ASSERT_NO_FATAL_FAILURE(Dump(letter, volume, 512));
    const CommandResult copied =
        RunCommand("mcopy -i " + Quoted(volume.string()) + " " + Quoted(file.string()) + " ::/" + name);
    ASSERT_EQ(copied.exitCode, 0) << copied.output;
    const CommandResult dd =
        Tool("sg_dd if=" + volume.string() + " of=/dev/qvtsg/" + std::string(1, letter) + " bs=512");
    ASSERT_EQ(dd.exitCode, 0) << dd.output;
}

std::string DriverHostTest::WriteNote() const
{
    std::string note;
    // Lines are appended until the text reaches at least 20000 bytes; each line carries its own
    // number.
    for (int i = 0; note.size() < 20000; ++i)
        note += "line " + std::to_string(i) + " of a note written through the unit\n";
    // Written in binary mode so the newline bytes match what mtype gives back.
    std::ofstream(Root() / "note.txt", std::ios::binary) << note;
    return note;
}

void DriverHostTest::ExpectNote(const std::filesystem::path& volume, const std::string& note) const
{
    const CommandResult typed = RunCommand("mtype -i " + Quoted(volume.string()) + " ::/NOTE.TXT");
    ASSERT_EQ(typed.exitCode, 0) << typed.output;
    // EXPECT_TRUE is used instead of EXPECT_EQ to keep the 20 KB text out of the failure message.
    EXPECT_TRUE(typed.output == note) << "mtype gave back other bytes than mcopy stored";
}

void DriverHostTest::ExpectStoredOnlyEncrypted(const std::vector<std::string>& names, const std::string& text) const
{
    for (const std::string& name : names) {
        std::ifstream in(HostPath(name), std::ios::binary);
        const std::vector<char> stored(std::istreambuf_iterator<char>(in), {});
        // Checks 64-byte pieces that start every 256 bytes, stopping once a full piece no longer
        // fits. For example, a 300-byte text checks only the piece at 0, because the piece at 256
        // would end at 320.
        for (size_t at = 0; at + 64 <= text.size(); at += 256) {
            const std::boyer_moore_horspool_searcher piece(text.begin() + at, text.begin() + at + 64);
            EXPECT_TRUE(std::search(stored.begin(), stored.end(), piece) == stored.end())
                << name << " holds the text's bytes from " << at << " in plain";
        }
    }
}

} // namespace Qvt::test
