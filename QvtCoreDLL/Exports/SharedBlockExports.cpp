// The exports of the named mutexes and the shared block, and of the image
// database's open and close, which make and close its named mutex. The
// mutexes and the block are the SharedBlock library's; these only give them
// their place in the table.
#include "Base/QvtAssert.h"
#include "QvtCoreDLL/ImageDatabase/QvtImageDatabase.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/SharedBlock/QvtNamedMutexApi.h"
#include "QvtCoreDLL/SharedBlock/QvtNamedObjects.h"
#include "QvtCoreDLL/SharedBlock/QvtSharedMemoryApi.h"

namespace Qvt::Core {

CErrorState* QvtCreateNamedMutex(CErrorState* error, const char* name, HANDLE* mutex)
{
    Qvt::QvtCreateNamedMutex(error, name, mutex);
    return error;
}

CErrorState* QvtWaitNamedMutex(CErrorState* error, HANDLE mutex, uint32_t milliseconds)
{
    Qvt::QvtWaitNamedMutex(error, mutex, milliseconds);
    return error;
}

CErrorState* QvtReleaseNamedMutex(CErrorState* error, HANDLE mutex)
{
    Qvt::QvtReleaseNamedMutex(error, mutex);
    return error;
}

bool QvtCloseSyncHandle(HANDLE handle)
{
    return Qvt::QvtCloseSyncHandle(handle);
}

CErrorState* QvtOpenSharedMemory(CErrorState* error, SharedMemory** sharedMemory, HANDLE* mutex)
{
    Qvt::QvtOpenSharedMemory(error, sharedMemory, mutex);
    return error;
}

CErrorState* QvtGetSharedBlock(CErrorState* error, SharedMemory* sharedMemory, QvtSharedBlock** block)
{
    Qvt::QvtGetSharedBlock(error, sharedMemory, block);
    return error;
}

void QvtCloseSharedMemory(SharedMemory* sharedMemory, HANDLE mutex)
{
    Qvt::QvtCloseSharedMemory(sharedMemory, mutex);
}

CErrorState* QvtOpenImageDatabase(CErrorState* error, CQvtImageDatabase** database, HANDLE* mutex)
{
    QVT_ASSERT(error && database && mutex);
    *database = nullptr;
    *mutex = nullptr;
    CQvtImageDatabase* made = new CQvtImageDatabase;
    if (made == nullptr) {
        error->SetError(eQvtError_OutOfMemory);
        return error;
    }
    HANDLE madeMutex = nullptr;
    Qvt::QvtCreateNamedMutex(error, CQvtObjectName(kQvtImageDatabaseMutexName).Text(), &madeMutex);
    if (error->IsError()) {
        delete made;
        return error;
    }
    *database = made;
    *mutex = madeMutex;
    return error;
}

void QvtCloseImageDatabase(CQvtImageDatabase* database, HANDLE mutex)
{
    QVT_ASSERT(database != nullptr);
    Qvt::QvtCloseSyncHandle(mutex);
    delete database;
}

} // namespace Qvt::Core
