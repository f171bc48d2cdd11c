// The cost of the named objects: one guarded read of a shared-block field as
// every program makes it (open the block, lock its mutex, read, unlock,
// close) against a bare open and mmap of the same file, and an uncontended
// wait and release of a named mutex against a bare process-shared pthread
// mutex.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Platform/Win32/Handles.h"
#include "Platform/Win32/RegistryApi.h"
#include "Platform/Win32/SyncApi.h"
#include "QvtCoreDLL/SharedBlock/QvtNamedObjects.h"
#include "QvtCoreDLL/SharedBlock/QvtSharedMemoryApi.h"
#include "QvtCoreDLL/SharedBlock/QvtSyncHelpers.h"
#include "bench/BenchStateRoot.h"

namespace {

using namespace Qvt;

// A state root of its own, and the block held open for the whole run as the
// console holds it, so that each access opens an existing block.
class CBenchRoot {
public:
    CBenchRoot()
    {
        // The user's options exist, as they do once the console has run, so
        // the skin is loaded once.
        Win32::HKEY options = nullptr;
        if (Win32::RegCreateKeyExA(Win32::HKEY_CURRENT_USER, "Software\\Brennix\\Qvtarken\\Options", 0, nullptr,
                                   0, Win32::KEY_ALL_ACCESS, nullptr, &options, nullptr) != 0)
            std::abort();
        Win32::RegCloseKey(options);
        CErrorState error;
        QvtOpenSharedMemory(&error, &mBlock, &mMutex);
        if (error.IsError())
            std::abort();
    }
    ~CBenchRoot()
    {
        QvtCloseSharedMemory(mBlock, mMutex);
    }
    std::string BlockFile() const
    {
        return mRoot.Path() + "/run/objects/global/" + kQvtSharedMemoryName;
    }

private:
    Qvt::bench::CBenchStateRoot mRoot;
    SharedMemory* mBlock = nullptr;
    Win32::HANDLE mMutex = nullptr;
};

const CBenchRoot& Root()
{
    static const CBenchRoot root;
    return root;
}

void GuardedFieldRead(benchmark::State& state)
{
    Root();
    for (auto _ : state) {
        CQvtShareMemoryHelper helper;
        if (helper.IsError()) {
            state.SkipWithError("the block did not open");
            break;
        }
        benchmark::DoNotOptimize(helper.Block()->SkinId);
    }
}
BENCHMARK(GuardedFieldRead);

void BareOpenMapRead(benchmark::State& state)
{
    const std::string path = Root().BlockFile();
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        void* view = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 4096);
        if (view == MAP_FAILED) {
            state.SkipWithError("mmap failed");
            break;
        }
        benchmark::DoNotOptimize(static_cast<const QvtSharedBlock*>(view)->SkinId);
        ::munmap(view, 4096);
        ::close(fd);
    }
}
BENCHMARK(BareOpenMapRead);

void NamedMutexWaitRelease(benchmark::State& state)
{
    Root();
    using namespace Qvt::Win32;
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "Global\\Bench");
    for (auto _ : state) {
        WaitForSingleObject(mutex, 10000);
        ReleaseMutex(mutex);
    }
    CloseHandle(mutex);
}
BENCHMARK(NamedMutexWaitRelease);

void PthreadMutexLockUnlock(benchmark::State& state)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_t mutex;
    pthread_mutex_init(&mutex, &attributes);
    for (auto _ : state) {
        pthread_mutex_lock(&mutex);
        pthread_mutex_unlock(&mutex);
    }
    pthread_mutex_destroy(&mutex);
    pthread_mutexattr_destroy(&attributes);
}
BENCHMARK(PthreadMutexLockUnlock);

} // namespace
