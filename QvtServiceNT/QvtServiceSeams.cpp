/*
 * Builds the service's default seams. Each field is a lambda that forwards to the core library's
 * exports, to the standard sleep, or to the audio player thread's constructor, so a test can
 * replace any one field and keep the rest.
 */
#include "QvtServiceNT/QvtServiceSeams.h"

#include <chrono>
#include <new>
#include <thread>

#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtServiceNT/QvtAudioPlayerThread.h"

namespace Qvt {

SQvtServiceSeams DefaultServiceSeams()
{
    SQvtServiceSeams seams;
    seams.sleep = [](Win32::DWORD milliseconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    };
    seams.createDriverAPI = [](CErrorState* error, IQvtDriverAPI** driver, Win32::HANDLE* mutex) {
        Core::QvtCreateDriverAPI(error, driver, mutex);
    };
    seams.openSharedMemory = [](CErrorState* error, SharedMemory** sharedMemory, Win32::HANDLE* mutex) {
        Core::QvtOpenSharedMemory(error, sharedMemory, mutex);
    };
    seams.makeAudioThread = [](Win32::HANDLE stopEvent, CErrorState& error) {
        // The allocation is nothrow: if it fails, the caller gets an empty pointer and `error` is
        // left as it was. Otherwise the thread's own error state is copied into `error`.
        std::unique_ptr<CQvtAudioPlayerThread> thread(new (std::nothrow) CQvtAudioPlayerThread(stopEvent, true));
        if (thread)
            error = *thread;
        return std::unique_ptr<Service::TThread>(std::move(thread));
    };
    return seams;
}

} // namespace Qvt
