// Who takes the host's answers off a device's connection: a caller that
// waits reads them itself, for itself and for the others that wait on the
// same handle; a request that nobody waits for is still answered and its
// event set; a stray answer after a request's end reaches no one.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "Base/LastError.h"
#include "Platform/Win32/DriverDevice.h"
#include "Platform/Win32/EventApi.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/ShareAccess.h"
#include "Platform/Win32/SyncApi.h"
#include "QvtDriver/Host/tests/HostProcess.h"

namespace Qvt::test {
namespace {

using Bytes = std::vector<uint8_t>;
using Nt::test::CEchoHost;

constexpr Win32::DWORD kControl = 0x0004D008;

Win32::HANDLE OpenPort()
{
    return Win32::CreateFileA("\\\\.\\SCSI0:", Win32::GENERIC_READ | Win32::GENERIC_WRITE, 0, nullptr,
                              Win32::OPEN_EXISTING, Win32::FILE_FLAG_OVERLAPPED, nullptr);
}

// One request as the core library makes it: OVERLAPPED, then a wait for
// its result; the output it got back.
Bytes RoundTrip(Win32::HANDLE port, Win32::HANDLE event, const Bytes& input)
{
    Bytes output(input.size());
    Win32::OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    Win32::DWORD returned = 0;
    if (!Win32::DeviceIoControl(port, kControl, const_cast<uint8_t*>(input.data()),
                                static_cast<Win32::DWORD>(input.size()), output.data(),
                                static_cast<Win32::DWORD>(output.size()), &returned, &overlapped) &&
        (Win32::GetLastError() != Win32::ERROR_IO_PENDING ||
         !Win32::GetOverlappedResult(port, &overlapped, &returned, Win32::TRUE)))
        return {};
    output.resize(returned);
    return output;
}

TEST(DriverDeviceReaders, CallersOnOneHandleEachGetTheirOwnAnswer)
{
    // PENDING, the REPLY, then a stray REPLY of 0xEE bytes for each request.
    CEchoHost host(true);
    const Win32::HANDLE port = OpenPort();
    ASSERT_NE(port, Win32::INVALID_HANDLE_VALUE);
    constexpr int kThreads = 4;
    constexpr int kRequests = 60;
    std::vector<int> wrong(kThreads);
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t) {
        callers.emplace_back([&, t] {
            const Win32::HANDLE event = Win32::CreateEventA(nullptr, Win32::TRUE, Win32::FALSE, nullptr);
            for (int i = 0; i < kRequests; ++i) {
                const Bytes input(52 + t, static_cast<uint8_t>(t * kRequests + i));
                if (RoundTrip(port, event, input) != input)
                    ++wrong[t];
            }
            Win32::CloseHandle(event);
        });
    }
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_EQ(wrong, std::vector<int>(kThreads));
    Win32::CloseHandle(port);
}

TEST(DriverDeviceReaders, ARequestNobodyWaitsForSetsItsEvent)
{
    CEchoHost host(true);
    const Win32::HANDLE port = OpenPort();
    ASSERT_NE(port, Win32::INVALID_HANDLE_VALUE);
    const Win32::HANDLE event = Win32::CreateEventA(nullptr, Win32::TRUE, Win32::FALSE, nullptr);
    for (uint8_t round = 1; round <= 3; ++round) {
        Bytes input(52, round);
        Bytes output(input.size());
        Win32::OVERLAPPED overlapped{};
        overlapped.hEvent = event;
        Win32::DWORD returned = 0;
        ASSERT_FALSE(Win32::DeviceIoControl(port, kControl, input.data(), 52, output.data(), 52, &returned,
                                            &overlapped));
        ASSERT_EQ(Win32::GetLastError(), Win32::ERROR_IO_PENDING);
        // Only the event is waited for: the answer must come without a
        // call that asks for it.
        ASSERT_EQ(Win32::WaitForSingleObject(event, 5000), Win32::WAIT_OBJECT_0);
        EXPECT_EQ(output, input) << "the REPLY, not the stray one after it";
        ASSERT_TRUE(Win32::GetOverlappedResult(port, &overlapped, &returned, Win32::FALSE));
        EXPECT_EQ(returned, 52u);
    }
    Win32::CloseHandle(event);
    Win32::CloseHandle(port);
}

} // namespace
} // namespace Qvt::test
