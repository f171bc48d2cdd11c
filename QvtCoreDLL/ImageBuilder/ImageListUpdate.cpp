#include "QvtCoreDLL/ImageBuilder/ImageListUpdate.h"

#include "Platform/Messages/WindowApi.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/SharedBlock/QvtNamedMutexApi.h"
#include "QvtCoreDLL/SharedBlock/QvtWindowMessages.h"

namespace Qvt {
namespace {

// Load, add when missing, save: the database is locked.
CErrorState AddAndSave(CQvtImageDatabase* database, const char* imagePath)
{
    CErrorState error = Core::QvtLoadImageDatabase(database);
    if (error.IsntError() && !Core::QvtImageDatabaseContains(database, imagePath))
        error = Core::QvtAddImageDatabaseItem(database, imagePath);
    if (error.IsntError())
        error = Core::QvtSaveImageDatabase(database);
    return error;
}

} // namespace

void AddImageToImageDatabase(const char* imagePath, Win32::UINT registeredMessage)
{
    CQvtImageDatabase* database = nullptr;
    Win32::HANDLE mutex = nullptr;
    if (Core::QvtOpenImageDatabase(&database, &mutex).IsError())
        return;
    CErrorState error = Core::QvtWaitNamedMutex(mutex, kQvtMutexWaitMilliseconds);
    if (error.IsntError()) {
        error = AddAndSave(database, imagePath);
        error.KeepFirstError(Core::QvtReleaseNamedMutex(mutex));
    }
    Core::QvtCloseImageDatabase(database, mutex);
    if (error.IsntError() && registeredMessage != 0)
        Win32::SendMessageTimeoutA(Win32::HWND_BROADCAST, registeredMessage, QVT_NOTIFY_IMAGE_LIST_CHANGED, 0,
                                   Win32::SMTO_NORMAL, kQvtBroadcastTimeout, nullptr);
}

} // namespace Qvt
