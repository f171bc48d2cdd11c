// Named mutexes: a robust, recursive, process-shared pthread mutex in the
// object's file (NamedObjectFile.h), timed on the monotonic clock. A mutex
// whose owner ended is obtained abandoned by its next waiter: a thread that
// ends marks the mutexes it owns and releases them, and the kernel marks the
// robust mutexes of a process that was killed.
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <vector>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/MutexObject.h"
#include "Platform/Win32/NamedObjectFile.h"
#include "Platform/Win32/SecurityApi.h"
#include "Platform/Win32/SyncApi.h"

namespace Qvt::Win32 {
namespace {

// The named mutexes the current thread owns, with its depth in each. Each
// entry keeps the object's file mapped while the thread owns the mutex, also
// after its last handle closed. An entry names the thread by its kernel id:
// the child of a fork inherits the list but owns none of the mutexes.
class COwnedNamedMutexes {
public:
    // A thread that ends owning mutexes abandons them: each is marked and
    // released as often as it was taken, so that its next waiter obtains it
    // abandoned. (A process that is killed leaves that to the kernel, which
    // marks the robust mutexes its threads owned.)
    ~COwnedNamedMutexes()
    {
        const pid_t self = ::gettid();
        for (SOwned& owned : mOwned) {
            if (owned.thread != self)
                continue;
            *owned.file->AbandonedMark() = 1;
            for (; owned.depth > 0; --owned.depth)
                ::pthread_mutex_unlock(owned.file->Mutex());
        }
    }

    // False when memory ran out.
    bool Add(const std::shared_ptr<CNamedObjectFile>& file)
    {
        const pid_t self = ::gettid();
        for (SOwned& owned : mOwned) {
            if (owned.file == file) {
                // An inherited entry is the parent's: this thread starts anew.
                owned.depth = owned.thread == self ? owned.depth + 1 : 1;
                owned.thread = self;
                return true;
            }
        }
        try {
            mOwned.push_back({file, 1, self});
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    // After a release: one level less, and the entry goes at depth 0. The
    // caller holds the file, so it is not closed here.
    void Remove(const CNamedObjectFile* file)
    {
        for (auto it = mOwned.begin(); it != mOwned.end(); ++it) {
            if (it->file.get() == file) {
                if (--it->depth == 0)
                    mOwned.erase(it);
                return;
            }
        }
    }

private:
    struct SOwned {
        std::shared_ptr<CNamedObjectFile> file;
        uint32_t depth;
        pid_t thread;
    };
    std::vector<SOwned> mOwned;
};

thread_local COwnedNamedMutexes tOwned;

class CNamedMutexObject final : public CMutexObjectBase {
public:
    explicit CNamedMutexObject(std::shared_ptr<CNamedObjectFile> file) : mFile(std::move(file)) {}

    DWORD Wait(DWORD milliseconds) override
    {
        pthread_mutex_t* mutex = mFile->Mutex();
        int result;
        if (milliseconds == INFINITE) {
            result = ::pthread_mutex_lock(mutex);
        } else if (milliseconds == 0) {
            result = ::pthread_mutex_trylock(mutex);
        } else {
            timespec deadline;
            ::clock_gettime(CLOCK_MONOTONIC, &deadline);
            deadline.tv_sec += milliseconds / 1000;
            deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000;
            if (deadline.tv_nsec >= 1000000000) {
                deadline.tv_sec += 1;
                deadline.tv_nsec -= 1000000000;
            }
            result = ::pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
        }

        DWORD answer = WAIT_OBJECT_0;
        switch (result) {
        case 0:
            break;
        case EOWNERDEAD:
            // A killed owner. Without this the mutex would become unusable
            // at its release.
            ::pthread_mutex_consistent(mutex);
            answer = WAIT_ABANDONED;
            break;
        case EBUSY:
        case ETIMEDOUT:
            return WAIT_TIMEOUT;
        default:
            SetLastError(Win32ErrorFromErrno(result));
            return WAIT_FAILED;
        }
        if (!tOwned.Add(mFile)) {
            ::pthread_mutex_unlock(mutex);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return WAIT_FAILED;
        }
        // Left by a thread that ended owning it; only ever set while unowned.
        uint32_t* abandoned = mFile->AbandonedMark();
        if (*abandoned != 0) {
            *abandoned = 0;
            answer = WAIT_ABANDONED;
        }
        return answer;
    }

    BOOL Release() override
    {
        const int result = ::pthread_mutex_unlock(mFile->Mutex());
        if (result == EPERM)
            return FailWith(ERROR_NOT_OWNER);
        if (result != 0)
            return FailWithErrno(result);
        tOwned.Remove(mFile.get());
        return TRUE;
    }

private:
    std::shared_ptr<CNamedObjectFile> mFile;
};

} // namespace

HANDLE CreateNamedMutex(SECURITY_ATTRIBUTES* securityAttributes, BOOL initialOwner, LPCSTR name)
{
    SNamedObjectRequest request;
    request.name = name;
    request.kind = ENamedObjectKind::Mutex;
    request.create = true;
    request.everyone = GrantsEveryoneAllAccess(securityAttributes, MUTEX_ALL_ACCESS);
    request.ownNewMutex = initialOwner != FALSE;
    SNamedObjectOutcome outcome;
    std::shared_ptr<CNamedObjectFile> file = CNamedObjectFile::Open(request, outcome);
    if (!file)
        return nullptr;
    if (outcome.ownsMutex && !tOwned.Add(file)) {
        ::pthread_mutex_unlock(file->Mutex());
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::shared_ptr<CNamedMutexObject> mutex = NewObject<CNamedMutexObject>(file);
    HANDLE handle = mutex ? InsertHandle(std::move(mutex)) : nullptr;
    if (handle == nullptr) {
        if (outcome.ownsMutex) {
            ::pthread_mutex_unlock(file->Mutex());
            tOwned.Remove(file.get());
        }
        return nullptr;
    }
    SetLastError(outcome.existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

} // namespace Qvt::Win32
