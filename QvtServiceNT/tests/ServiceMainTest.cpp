// The facade and its implementation: start and stop of the audio thread
// (through the service class on the framework too), starts that fail half
// way, the service's field in the shared block and who may clear it, a
// shared block that cannot be opened, and a shutdown that leaves the audio
// thread running. Nothing is left open (the handle table's count).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "Base/Win32Error.h"
#include "Platform/Messages/MessageWindow.h"
#include "Platform/Messages/WindowApi.h"
#include "Platform/Service/ServiceApplication.h"
#include "Platform/Win32/FailureSeam.h"
#include "Platform/Win32/Handles.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/SharedBlock/QvtWindowMessages.h"
#include "QvtServiceNT/QvtService.h"
#include "QvtServiceNT/QvtServiceMain.h"
#include "QvtServiceNT/tests/ServiceTestSupport.h"

namespace Qvt::test {
namespace {

using namespace Win32;

// A thread that never does anything, for makers that fail.
class CIdleThread final : public Service::TThread {
protected:
    void Execute() override {}
};

LRESULT Ping(HWND window)
{
    DWORD_PTR answer = 0;
    EXPECT_TRUE(SendMessageTimeoutA(window, WM_QVT_PING, 0, 0, SMTO_NORMAL, 5000, &answer));
    return static_cast<LRESULT>(answer);
}

TEST(ServiceMainTest, TheServiceRunsTheAudioThreadFromItsStartToItsStop)
{
    std::atomic<int> made{0};
    SQvtServiceSeams seams = DefaultServiceSeams();
    seams.makeAudioThread = [&made, make = seams.makeAudioThread](HANDLE stopEvent, CErrorState& error) {
        ++made;
        return make(stopEvent, error);
    };
    CQvtServiceMain facade(seams);
    ASSERT_EQ(facade, CErrorState());
    const size_t handles = OpenHandleCount();

    // The framework runs the service class: start, then a stop request.
    TQvtService service(facade);
    Service::TServiceApplication application;
    application.CreateForm(service);
    std::thread stopper([&] {
        while (made == 0 || !application.PostControl(Service::EServiceControl::Stop))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    EXPECT_EQ(application.Run({}), 0);
    stopper.join();
    EXPECT_EQ(made, 1);
    EXPECT_FALSE(facade.Implementation()->AudioThreadRuns());
    EXPECT_EQ(OpenHandleCount(), handles);

    // Directly: a running service adds the stop event and the audio
    // thread's five events; a second stop finds nothing to release.
    ASSERT_EQ(facade.Start(), CErrorState());
    EXPECT_TRUE(facade.Implementation()->AudioThreadRuns());
    EXPECT_EQ(OpenHandleCount(), handles + 6);
    service.ServiceShutdown(&service);
    EXPECT_TRUE(facade.Implementation()->AudioThreadRuns()) << "a shutdown stops no audio thread";
    EXPECT_EQ(facade.Stop(), CErrorState());
    EXPECT_EQ(facade.Stop(), CErrorState());
    EXPECT_FALSE(facade.Implementation()->AudioThreadRuns());
    EXPECT_EQ(OpenHandleCount(), handles);
}

TEST(ServiceMainTest, AStartThatFailsHalfWayLeavesNothingOpen)
{
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::function<std::unique_ptr<Service::TThread>(HANDLE, CErrorState&)> maker;
        CErrorState error;
    } rows[] = {
        {"no stop event",
         [] { FailNextCallForTesting(EWin32Call::CreateEventA, ERROR_NOT_ENOUGH_MEMORY); },
         nullptr,
         CErrorState(eQvtError_CreateSyncObject, ERROR_NOT_ENOUGH_MEMORY)},
        {"the thread's construction failed",
         [] {},
         [](HANDLE, CErrorState& error) {
             error = CErrorState(eQvtError_CreateSyncObject);
             return std::make_unique<CIdleThread>();
         },
         CErrorState(eQvtError_CreateSyncObject)},
        {"no thread object", [] {}, [](HANDLE, CErrorState&) { return std::unique_ptr<Service::TThread>(); },
         CErrorState(eQvtError_OutOfMemory)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SQvtServiceSeams seams = DefaultServiceSeams();
        if (row.maker)
            seams.makeAudioThread = row.maker;
        CQvtServiceMain facade(seams);
        const size_t handles = OpenHandleCount();
        row.arrange();
        EXPECT_EQ(facade.Start(), row.error);
        EXPECT_FALSE(facade.Implementation()->AudioThreadRuns());
        EXPECT_EQ(OpenHandleCount(), handles);
        EXPECT_EQ(facade.Stop(), CErrorState());
        EXPECT_EQ(facade.Stop(), CErrorState());
        EXPECT_EQ(OpenHandleCount(), handles);
    }
}

// The field names the service that holds the single-instance mutex; a
// second copy neither writes it nor clears it, and a service clears it only
// while it holds its own handle.
TEST(ServiceMainTest, OnlyThePublishingServiceWritesTheFieldAndClearsOnlyItsOwn)
{
    // Another program keeps the block, which goes with its last holder.
    SharedMemory* kept = nullptr;
    HANDLE keptMutex = nullptr;
    ASSERT_EQ(Core::QvtOpenSharedMemory(&kept, &keptMutex), CErrorState());

    auto first = std::make_unique<CQvtServiceMain>();
    ASSERT_EQ(*first, CErrorState());
    EXPECT_EQ(ServiceField(), 0u) << "made, not yet published";
    first->PublishWindow();
    const uint32_t own = HandleToULong(first->Implementation()->Window());
    ASSERT_NE(own, 0u);
    EXPECT_EQ(ServiceField(), own);

    { CQvtServiceMain second; }
    EXPECT_EQ(ServiceField(), own) << "a second copy changed the field";
    first.reset();
    EXPECT_EQ(ServiceField(), 0u);

    // A field another service took over stays.
    {
        CQvtServiceMain gone;
        gone.PublishWindow();
        ServiceField([](uint32_t& field) { field = 0x00654321; });
    }
    EXPECT_EQ(ServiceField(), 0x00654321u);
    Core::QvtCloseSharedMemory(kept, keptMutex);
}

TEST(ServiceMainTest, WithoutTheSharedBlockTheServiceRunsWithoutAudioAndAnswersPings)
{
    SQvtServiceSeams seams = DefaultServiceSeams();
    seams.openSharedMemory = [](CErrorState* error, SharedMemory** memory, HANDLE* mutex) {
        *error = CErrorState(-99925);
        *memory = nullptr;
        *mutex = nullptr;
    };
    CQvtServiceMain facade(seams);
    EXPECT_EQ(facade, CErrorState(-99925));
    TQvtService service(facade);
    bool started = false;
    service.ServiceStart(&service, started);
    EXPECT_TRUE(started);
    EXPECT_FALSE(facade.Implementation()->AudioThreadRuns());
    facade.PublishWindow();
    EXPECT_EQ(ServiceField(), 0u);

    // Answered on the window's thread, before and after the stop.
    HWND window = facade.Implementation()->Window();
    std::atomic<LRESULT> answer{0};
    std::thread other([&] { answer = Ping(window); });
    while (answer == 0)
        Messages::PumpMessages(10);
    other.join();
    EXPECT_EQ(answer, 1);
    bool stopped = false;
    service.ServiceStop(&service, stopped);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(Ping(window), 1);
}

} // namespace
} // namespace Qvt::test
