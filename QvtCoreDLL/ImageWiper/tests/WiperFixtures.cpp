/*
 * Sets up the files, images, database entries and message window that the wiper tests work on. A
 * name turns into a host path inside the test's folder with Host. Stored converts that host path
 * to the stored Windows path in code page 936, and Context converts the stored path back to UTF-8.
 * Each conversion is checked with EXPECT, so a failure is reported and the test runs on.
 * WriteImage builds a control file and its mount info through the same Stored path.
 * CBroadcastListener owns a thread that creates, pumps and destroys its window, and shares only
 * mHeard, under mMutex, with callers.
 */
#include "QvtCoreDLL/ImageWiper/tests/WiperFixtures.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Platform/Messages/MessageWindow.h"
#include "Platform/Messages/WindowApi.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Text/WindowsPath.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/SharedBlock/QvtWindowMessages.h"
#include "Shared/Image/ImageKinds.h"
#include "Shared/Image/QvControlFile.h"
#include "Shared/Image/QvtMountInfo.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::test {

void WiperTest::UseFolder(const std::string& name)
{
    // Until this is called, mFolder is empty and names lead into the state root itself.
    mFolder = StateRootPath() + "/" + name;
    std::filesystem::create_directories(mFolder);
}

std::string WiperTest::Host(const std::string& name) const
{
    // An absolute name passes unchanged, so a fixture can point outside the test's folder.
    if (name.starts_with('/'))
        return name;
    // Example: with no folder set, "a.img" becomes StateRootPath() + "/a.img"; after
    // UseFolder("w") it becomes StateRootPath() + "/w/a.img".
    return (mFolder.empty() ? StateRootPath() : mFolder) + "/" + name;
}

std::string WiperTest::Stored(const std::string& name) const
{
    std::string stored;
    // On a failed conversion, the failure is recorded and whatever `stored` holds is returned, so
    // the caller still gets a string.
    EXPECT_EQ(Text::WindowsPathFromHost(Host(name), stored), CErrorState()) << name;
    return stored;
}

std::string WiperTest::Context(const std::string& name) const
{
    std::string text;
    // Context runs Stored first, so one name can report two failures, one for each conversion.
    EXPECT_EQ(Text::Utf8FromCp936(Stored(name), text), CErrorState()) << name;
    return text;
}

void WiperTest::WriteImage(const std::string& name, uint32_t deviceType,
                           const std::vector<SDataFileRecord>& dataFiles) const
{
    // The sum of the record lengths becomes the control file's data size and, for file disks, the
    // stream length.
    uint64_t size = 0;
    for (const SDataFileRecord& record : dataFiles)
        size += record.length;
    // The clock always returns the same number, so every run writes the same value wherever the
    // control file asks for the time.
    CQvControlFile control([] { return uint32_t{1609556645}; });
    // ASSERT in a void method returns from WriteImage at the first failure, leaving no control
    // file written.
    ASSERT_EQ(control.Create(deviceType, "Image", static_cast<uint32_t>(dataFiles.size()), 0, 0, 0, size, false,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              CErrorState());
    CQvtMountInfo holder;
    // A memory-disk image names no data files; its original data size is fixed at 1 << 20 =
    // 1048576 bytes.
    if (deviceType == MEM_DISK_IMAGE_TYPE) {
        auto* disk = new CQvtMemDiskMountInfo;
        holder.AttachMountInfo(disk);
        disk->SetTotalOrigionDataSize(uint64_t{1} << 20);
        ASSERT_EQ(disk->SetControlFilePath(Stored(name).c_str()), CErrorState());
    } else {
        auto* disk = new CQvtFileDiskMountInfo;
        holder.AttachMountInfo(disk);
        // The original size is rounded down to whole 512-byte sectors while the stream length
        // keeps every byte: 1300 gives 1024 and 1300.
        disk->SetTotalOrigionDataSize(size / 512 * 512);
        disk->SetDataStreamLength(size);
        ASSERT_EQ(disk->SetControlFilePath(Stored(name).c_str()), CErrorState());
        for (const SDataFileRecord& record : dataFiles) {
            CQvtFileInfo* entry = nullptr;
            ASSERT_EQ(disk->FileInfoSet().AddFileInfo(record.length, &entry), CErrorState());
            std::string stored;
            // The records hold UTF-8, but the stored path goes in as code page 936.
            ASSERT_EQ(Text::Cp936FromUtf8(record.storedPath, stored), CErrorState());
            ASSERT_EQ(entry->SetPath(stored.c_str()), CErrorState());
        }
    }
    ASSERT_EQ(control.SetMountInfo(holder, true), CErrorState());
    CFile file;
    // The control file is written at the stored path, so the file it names and the path recorded
    // in the mount info agree.
    ASSERT_EQ(file.Open(Stored(name).c_str(), CFILE_CREATE_ALWAYS), CErrorState());
    ASSERT_EQ(control.Write(file), CErrorState());
    ASSERT_EQ(file.Close(), CErrorState());
}

void WiperTest::WriteFile(const std::string& name, uint64_t size, uint8_t first) const
{
    Bytes bytes(size);
    // The counting wraps modulo 256: with first = 254, the bytes run 254, 255, 0, 1 and so on.
    for (uint64_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(first + i);
    // The temporary stream truncates any existing file, and no write error is checked.
    std::ofstream(Host(name), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
}

Bytes ReadFile(const std::string& hostPath)
{
    std::ifstream in(hostPath, std::ios::binary);
    // A missing file reads as an empty vector.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool Exists(const std::string& hostPath)
{
    struct stat st;
    // lstat reports a symbolic link as present even when its target is gone.
    return ::lstat(hostPath.c_str(), &st) == 0;
}


void SetDatabaseEntries(const std::vector<std::string>& entries)
{
    CQvtImageDatabase* database = nullptr;
    Win32::HANDLE mutex = nullptr;
    // The mutex handle from the open call is the one the close call needs.
    ASSERT_EQ(Core::QvtOpenImageDatabase(&database, &mutex), CErrorState());
    ASSERT_EQ(Core::QvtLoadImageDatabase(database), CErrorState());
    // Every listed entry is removed before the new ones are added, so the database ends with
    // exactly `entries`.
    for (const std::string& entry : ListedImages())
        EXPECT_EQ(Core::QvtRemoveImageDatabaseItem(database, entry.c_str()), CErrorState());
    for (const std::string& entry : entries)
        EXPECT_EQ(Core::QvtAddImageDatabaseItem(database, entry.c_str()), CErrorState());
    EXPECT_EQ(Core::QvtSaveImageDatabase(database), CErrorState());
    Core::QvtCloseImageDatabase(database, mutex);
}

CBroadcastListener::CBroadcastListener()
{
    // The window is created, pumped and destroyed on this one thread, because its messages arrive
    // only on the thread that made it.
    mThread = std::thread([this] {
        const Win32::UINT registered = Win32::RegisterWindowMessageA(kQvtRegisteredMessageName);
        const Win32::HWND window = Messages::CreateMessageWindow(
            Messages::WindowKind::TopLevel,
            [this, registered](Win32::HWND, Win32::UINT message, Win32::WPARAM wParam,
                               Win32::LPARAM) -> Win32::LRESULT {
                // Only the registered message is recorded; every other message is answered with 0
                // and dropped.
                if (message == registered) {
                    std::lock_guard lock(mMutex);
                    mHeard.push_back(static_cast<uint32_t>(wParam));
                }
                return 0;
            });
        EXPECT_NE(window, nullptr);
        // mReady is set only once the window exists, so a broadcast sent after the constructor
        // returns can reach it.
        mReady = true;
        while (!mStop)
            Messages::PumpMessages(20);
        Win32::DestroyWindow(window);
    });
    // The constructor spins in 1 ms sleeps until the thread reports that its window is ready.
    while (!mReady)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

CBroadcastListener::~CBroadcastListener()
{
    // mStop ends the pump loop; join then waits until the window has been destroyed on its own
    // thread.
    mStop = true;
    mThread.join();
}

std::vector<uint32_t> CBroadcastListener::Heard() const
{
    std::lock_guard lock(mMutex);
    // The list is copied under the lock, so the caller gets a snapshot while the thread keeps
    // appending.
    return mHeard;
}

} // namespace Qvt::test
