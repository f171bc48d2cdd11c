// The I/O manager: named devices and links, opens without share access,
// buffered control requests (copies in and out, access by control code,
// pending requests), and the stops on IRPs a driver mishandles.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "Platform/Kernel/IoManager.h"
#include "Platform/Kernel/Process.h"
#include "Platform/Kernel/ZwFile.h"

namespace Nt {
namespace {

// Registers a test driver whose device-control routine treats each control code its own way.
// Depending on the code, it reverses the buffer, completes later on another thread, or breaks an
// IRP rule. The tests drive it through the host's open, control and close calls. The fixture
// creates one named device and a drive-style link before every test and removes both afterwards,
// so each test starts from the same names. The two atomics record the process each dispatch ran
// in.
constexpr ULONG kTestDevice = 0x8000;
constexpr ULONG kReverse = CTL_CODE(kTestDevice, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kPendThenComplete = CTL_CODE(kTestDevice, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kPendUnmarked = CTL_CODE(kTestDevice, 0x802, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kCompleteTwice = CTL_CODE(kTestDevice, 0x803, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kAnswerUncompleted = CTL_CODE(kTestDevice, 0x804, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kOverlongAnswer = CTL_CODE(kTestDevice, 0x805, METHOD_BUFFERED, FILE_ANY_ACCESS);

// Dispatch routines write these, possibly on other threads, and the test reads them.
std::atomic<ULONG> gCreatorProcess{0};
std::atomic<ULONG> gControlProcess{0};

// Fills the IRP's status block, completes the IRP and returns the same status, so a dispatch
// routine can end in one return.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS DispatchCreateClose(PDEVICE_OBJECT, PIRP irp)
{
    if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_CREATE)
        gCreatorProcess = Host::CurrentProcessId();
    return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS DispatchControl(PDEVICE_OBJECT, PIRP irp)
{
    gControlProcess = Host::CurrentProcessId();
    const PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    auto* buffer = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
    // With METHOD_BUFFERED, SystemBuffer holds the copied input and receives the output, so the
    // routine works in place.
    const ULONG length = stack->Parameters.DeviceIoControl.InputBufferLength;
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case kReverse:
        // The reversed input is reported back as output of the same length.
        std::reverse(buffer, buffer + length);
        return Complete(irp, STATUS_SUCCESS, length);
    case kPendThenComplete:
        // The IRP is marked pending before STATUS_PENDING is returned. The detached thread fills
        // the buffer and completes the IRP later, so irp and buffer must stay valid until the
        // caller has waited for that completion.
        IoMarkIrpPending(irp);
        std::thread([irp, buffer, length] {
            std::memset(buffer, 0x5A, length);
            Complete(irp, STATUS_SUCCESS, length);
        }).detach();
        return STATUS_PENDING;
    case kPendUnmarked:
        // STATUS_PENDING is returned without marking or completing the IRP; the death test expects
        // a stop.
        return STATUS_PENDING;
    case kCompleteTwice:
        Complete(irp, STATUS_SUCCESS);
        // The second completion hits an IRP that is already completed; the death test expects a
        // stop.
        return Complete(irp, STATUS_SUCCESS);
    case kAnswerUncompleted:
        // Success is returned without completing the IRP.
        return STATUS_SUCCESS;
    case kOverlongAnswer:
        // The driver claims 100 bytes more than the output buffer holds.
        return Complete(irp, STATUS_SUCCESS, stack->Parameters.DeviceIoControl.OutputBufferLength + 100);
    default:
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

// Length and MaximumLength are byte counts, so a 15-character name gives 30 and 32, with room for
// a terminator. Buffer points into text, so text must outlive the result.
UNICODE_STRING Counted(std::u16string& text)
{
    return UNICODE_STRING{static_cast<USHORT>(text.size() * 2), static_cast<USHORT>(text.size() * 2 + 2),
                          text.data()};
}

class IoManagerTest : public testing::Test {
protected:
    void SetUp() override
    {
        mDriver = Host::CreateDriverObject(u"iotest");
        mDriver->MajorFunction[IRP_MJ_CREATE] = DispatchCreateClose;
        mDriver->MajorFunction[IRP_MJ_CLOSE] = DispatchCreateClose;
        mDriver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchControl;
        std::u16string name = u"\\Device\\IoTest0";
        UNICODE_STRING counted = Counted(name);
        // The device is created with a 16-byte extension and as non-exclusive.
        ASSERT_EQ(IoCreateDevice(mDriver, 16, &counted, FILE_DEVICE_CONTROLLER, 0, FALSE, &mDevice), STATUS_SUCCESS);
        std::u16string link = u"\\??\\IoTest0:";
        UNICODE_STRING countedLink = Counted(link);
        ASSERT_EQ(IoCreateSymbolicLink(&countedLink, &counted), STATUS_SUCCESS);
    }

    void TearDown() override
    {
        std::u16string link = u"\\??\\IoTest0:";
        UNICODE_STRING countedLink = Counted(link);
        EXPECT_EQ(IoDeleteSymbolicLink(&countedLink), STATUS_SUCCESS);
        // The link is deleted first, then the device, then the driver.
        IoDeleteDevice(mDevice);
        Host::DeleteDriverObject(mDriver);
    }

    PFILE_OBJECT Open(ACCESS_MASK access = GENERIC_READ | GENERIC_WRITE, ULONG processId = 1000)
    {
        PFILE_OBJECT file = nullptr;
        // The link is opened in lower case, so every test also relies on case-insensitive lookup.
        // processId names the process the create dispatch runs in.
        EXPECT_EQ(Host::OpenDevice(u"\\??\\iotest0:", access, processId, &file), STATUS_SUCCESS);
        return file;
    }

    PDRIVER_OBJECT mDriver = nullptr;
    PDEVICE_OBJECT mDevice = nullptr;
};

TEST_F(IoManagerTest, NamesAndLinksFindTheDeviceWhateverTheirCase)
{
    EXPECT_EQ(Host::FindDevice(u"\\DEVICE\\iotest0"), mDevice);
    EXPECT_EQ(Host::FindDevice(u"\\??\\IOTEST0:"), mDevice);
    EXPECT_EQ(Host::FindDevice(u"\\Device\\IoTest1"), nullptr);
    EXPECT_EQ(mDevice->DriverObject, mDriver);
    EXPECT_EQ(mDriver->DeviceObject, mDevice);

    std::u16string name = u"\\Device\\IoTest0";
    UNICODE_STRING counted = Counted(name);
    PDEVICE_OBJECT second = nullptr;
    // A second device with the same name fails with a collision and leaves the out pointer null.
    EXPECT_EQ(IoCreateDevice(mDriver, 0, &counted, FILE_DEVICE_CONTROLLER, 0, FALSE, &second),
              STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(second, nullptr);

    PFILE_OBJECT file = nullptr;
    EXPECT_EQ(Host::OpenDevice(u"\\??\\NoSuch:", GENERIC_READ, 1000, &file), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(IoManagerTest, OpensTakeNoShareAccessAndRunInTheirProcess)
{
    // Two read/write opens of one device both succeed because no share access is checked, and each
    // create runs in its opener's process.
    PFILE_OBJECT first = Open(GENERIC_READ | GENERIC_WRITE, 1001);
    EXPECT_EQ(gCreatorProcess, 1001u);
    PFILE_OBJECT second = Open(GENERIC_READ | GENERIC_WRITE, 1002);
    EXPECT_EQ(gCreatorProcess, 1002u);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    UCHAR data[4] = {1, 2, 3, 4};
    ULONG returned = 0;
    EXPECT_EQ(Host::DeviceIoControl(first, kReverse, data, 4, data, 4, &returned), STATUS_SUCCESS);
    // The control call runs in the process of this file's opener, 1001, not the latest creator,
    // 1002.
    EXPECT_EQ(gControlProcess, 1001u);
    EXPECT_EQ(Host::CurrentProcessId(), kSystemProcessId) << "the caller acts for System again";
    Host::CloseDevice(first);
    Host::CloseDevice(second);
}

TEST_F(IoManagerTest, BufferedRequestsCopyInAndBackNoFurtherThanTheOutput)
{
    PFILE_OBJECT file = Open();
    const UCHAR input[5] = {1, 2, 3, 4, 5};
    UCHAR output[8];
    std::memset(output, 0xEE, sizeof output);
    ULONG returned = 0;
    // output is pre-filled with 0xEE. The driver reports 5 bytes, so only 5 are copied back and
    // the sixth keeps 0xEE.
    EXPECT_EQ(Host::DeviceIoControl(file, kReverse, input, 5, output, 8, &returned), STATUS_SUCCESS);
    EXPECT_EQ(returned, 5u);
    EXPECT_EQ(std::vector<UCHAR>(output, output + 6), (std::vector<UCHAR>{5, 4, 3, 2, 1, 0xEE}));

    // A driver that claims more than the output holds gets no more copied.
    UCHAR small[3];
    EXPECT_EQ(Host::DeviceIoControl(file, kOverlongAnswer, input, 5, small, 3, &returned), STATUS_SUCCESS);
    // The driver claims 3 + 100 = 103 bytes, but only the 3 the output holds are copied and
    // reported.
    EXPECT_EQ(returned, 3u);

    // A pending request is waited for and copied once it is complete.
    EXPECT_EQ(Host::DeviceIoControl(file, kPendThenComplete, input, 5, output, 5, &returned), STATUS_SUCCESS);
    EXPECT_EQ(returned, 5u);
    // The completing thread filled the buffer with 0x5A before completion, and that is what gets
    // copied back.
    EXPECT_EQ(std::vector<UCHAR>(output, output + 5), std::vector<UCHAR>(5, 0x5A));
    Host::CloseDevice(file);
}

TEST_F(IoManagerTest, EachOpenIsCheckedAgainstTheAccessItsControlCodesRequire)
{
    struct SCase {
        ULONG access;       // what the control code requires
        ACCESS_MASK opened; // what the open asked for
        bool allowed;
    };
    // FILE_ANY_ACCESS needs nothing, even from an open with no access; specific data rights or
    // GENERIC_ALL satisfy both read and write.
    const SCase cases[] = {
        {FILE_ANY_ACCESS, 0, true},
        {FILE_READ_ACCESS, GENERIC_READ, true},
        {FILE_READ_ACCESS, GENERIC_WRITE, false},
        {FILE_WRITE_ACCESS, GENERIC_WRITE, true},
        {FILE_WRITE_ACCESS, GENERIC_READ, false},
        {FILE_READ_ACCESS | FILE_WRITE_ACCESS, GENERIC_READ | GENERIC_WRITE, true},
        {FILE_READ_ACCESS | FILE_WRITE_ACCESS, GENERIC_READ, false},
        {FILE_READ_ACCESS | FILE_WRITE_ACCESS, FILE_READ_DATA | FILE_WRITE_DATA, true},
        {FILE_READ_ACCESS | FILE_WRITE_ACCESS, GENERIC_ALL, true},
    };
    for (const SCase& c : cases) {
        PFILE_OBJECT file = Open(c.opened);
        UCHAR data[2] = {1, 2};
        ULONG returned = 0;
        // Only the access field changes. Every code except the FILE_ANY_ACCESS one misses the
        // switch and fails with STATUS_INVALID_DEVICE_REQUEST, so allowed cases test only for the
        // absence of STATUS_ACCESS_DENIED.
        const ULONG code = CTL_CODE(kTestDevice, 0x800, METHOD_BUFFERED, c.access);
        const NTSTATUS status = Host::DeviceIoControl(file, code, data, 2, data, 2, &returned);
        if (c.allowed)
            EXPECT_NE(status, STATUS_ACCESS_DENIED) << "access " << c.access << " opened 0x" << std::hex << c.opened;
        else
            EXPECT_EQ(status, STATUS_ACCESS_DENIED) << "access " << c.access << " opened 0x" << std::hex << c.opened;
        Host::CloseDevice(file);
    }
}

using IoManagerDeathTest = IoManagerTest;

TEST_F(IoManagerDeathTest, MishandledIrpsStopTheKernel)
{
    // The threadsafe style re-runs the test binary for each death statement, which gtest advises
    // when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        ULONG code;
        const char* message;
    } cases[] = {
        {kPendUnmarked, "STOP 0x000000C9 IRP_PENDING_NOT_MARKED: STATUS_PENDING answered for IRP"},
        {kCompleteTwice, "STOP 0x00000044 MULTIPLE_IRP_COMPLETE_REQUESTS: IRP .* completed twice"},
        {kAnswerUncompleted, "STOP 0x000000C9 IRP_NOT_COMPLETED: status 0x00000000 answered"},
    };
    for (const auto& c : cases) {
        // Each statement runs in a child process that dies, so the file it opens is never closed
        // there and the parent's fixture is unaffected.
        EXPECT_DEATH(
            {
                PFILE_OBJECT file = Open();
                UCHAR data[1] = {0};
                ULONG returned = 0;
                Host::DeviceIoControl(file, c.code, data, 1, data, 1, &returned);
            },
            c.message);
    }
}

} // namespace
} // namespace Nt
