/*
 * Edits the shared image database: adding or removing one image path under the named mutex, then
 * broadcasting a registered message so other windows reload their image lists. Both edits share
 * ChangeImageDatabase's open, lock, load, edit, save, unlock and close sequence.
 */
#include "QvtCoreDLL/ImageBuilder/ImageListUpdate.h"

#include "Platform/Messages/WindowApi.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/SharedBlock/QvtNamedMutexApi.h"
#include "QvtCoreDLL/SharedBlock/QvtWindowMessages.h"

namespace Qvt {
namespace {

// A change of the loaded database: the first failure.
using DatabaseEdit = CErrorState (*)(CQvtImageDatabase* database, const char* imagePath);

// A path that is already listed counts as success, so it is never added twice.
CErrorState AddWhenMissing(CQvtImageDatabase* database, const char* imagePath)
{
    return Core::QvtImageDatabaseContains(database, imagePath) ? CErrorState()
                                                                : Core::QvtAddImageDatabaseItem(database, imagePath);
}

CErrorState RemoveWhenListed(CQvtImageDatabase* database, const char* imagePath)
{
    return Core::QvtImageDatabaseContains(database, imagePath) ? Core::QvtRemoveImageDatabaseItem(database, imagePath)
                                                                : CErrorState();
}

// Open, lock, load, edit, save, unlock, close: every step after the first
// failure is skipped. True when none failed.
bool ChangeImageDatabase(const char* imagePath, DatabaseEdit edit)
{
    CQvtImageDatabase* database = nullptr;
    Win32::HANDLE mutex = nullptr;
    // Nothing is open yet on this failure, so there is nothing to close.
    if (Core::QvtOpenImageDatabase(&database, &mutex).IsError())
        return false;
    // The wait is bounded; on a timeout or failure, load, edit, save and release are all skipped.
    CErrorState error = Core::QvtWaitNamedMutex(mutex, kQvtMutexWaitMilliseconds);
    if (error.IsntError()) {
        error = Core::QvtLoadImageDatabase(database);
        if (error.IsntError())
            error = edit(database, imagePath);
        if (error.IsntError())
            error = Core::QvtSaveImageDatabase(database);
        // The mutex is released even after a failed load, edit or save. KeepFirstError keeps that
        // earlier error rather than the release's.
        error.KeepFirstError(Core::QvtReleaseNamedMutex(mutex));
    }
    // Runs after every successful open, whether or not the lock was taken.
    Core::QvtCloseImageDatabase(database, mutex);
    return error.IsntError();
}

} // namespace

void AddImageToImageDatabase(const CUtf8Text& imagePath, Win32::UINT registeredMessage)
{
    // Broadcasts only when the database really changed, and only if a message was registered
    // (non-zero).
    if (ChangeImageDatabase(imagePath.CStr(), AddWhenMissing) && registeredMessage != 0)
        BroadcastImageListChanged(registeredMessage);
}

bool RemoveImageFromImageDatabase(const CUtf8Text& imagePath)
{
    return ChangeImageDatabase(imagePath.CStr(), RemoveWhenListed);
}

void BroadcastImageListChanged(Win32::UINT registeredMessage)
{
    // Uses a timeout send to every top-level window, so a window that does not answer delays the
    // caller only up to the timeout.
    Win32::SendMessageTimeoutA(Win32::HWND_BROADCAST, registeredMessage, QVT_NOTIFY_IMAGE_LIST_CHANGED, 0,
                               Win32::SMTO_NORMAL, kQvtBroadcastTimeout, nullptr);
}

} // namespace Qvt
