/*
 * Implements the public-key library's callbacks on top of the core's dialogs. Opening or
 * refreshing a session runs as the busy dialog's work, and asking for a key's PIN runs the
 * passphrase prompt. Each callback turns the dialog's error pair back into one of the library's
 * own answer values and catches every exception, so no exception crosses back into the library.
 */
#include "QvtCoreDLL/Ui/HalvornCallback.h"

#include "Base/QvtAssert.h"
#include "QvtCoreDLL/Settings/InstallFolder.h"
#include "QvtCoreDLL/Ui/CoreDialogs.h"
#include "QvtCoreDLL/Ui/PassphrasePrompt.h"
#include "Shared/include/Halvorn/DynHalvornHelper.h"
#include "Shared/include/Halvorn/MapHalvornResult.h"

namespace Qvt {
namespace {

constexpr char kSessionSearchText[] = "请稍候, 程序正在搜索当前可用的智能卡以及数字证书...";

// The busy dialog's work: refreshes the holder's session, or opens one on
// the configured module; the library stores the new session in the holder.
CErrorState* SessionWork(CErrorState* error, void*, void* context)
{
    // The holder arrives as the busy dialog's second datum; the first, which RefreshSession fills
    // with the callback object, is ignored.
    auto* holder = static_cast<CDynHalvornHelper*>(context);
    QVT_ASSERT(holder != nullptr && "context");
    CDynHalvorn* binding = holder->GetBinding();
    if (binding == nullptr) {
        error->SetError(eQvtError_OutOfMemory);
        return error;
    }
    // With a session, the current session value is refreshed. Without one, a session is opened on
    // the module path from the settings and written into the holder's slot.
    const int32_t answer =
        holder->HasSession()
            ? CDynHalvorn::Call(binding->HalvornRefreshSession, *holder->SessionSlot())
            : CDynHalvorn::Call(binding->HalvornOpenSession, holder->SessionSlot(), Pkcs11ModuleSetting().c_str());
    *error = MapHalvornResult(answer);
    return error;
}

} // namespace

int32_t CDynHalvornCallback::RefreshSession(CDynHalvornHelper* holder)
{
    try {
        const CErrorState result = Core::RunWithBusyDialog(kSessionSearchText, &SessionWork, this, holder);
        // A cancelled search counts as success here. The holder keeps whatever session it had, and
        // the library finds no new one.
        if (result == CErrorState(eQvtError_Cancelled, 0))
            return kHalvornOk;
        // Every other outcome, success included, answers with the pair's system-error value.
        return static_cast<int32_t>(result.SystemError());
    } catch (...) {
        return kHalvornOk; // nobody to tell: the caller finds no session
    }
}

int32_t CDynHalvornCallback::AskKeyPassphrase(CDynHalvornHelper* holder, uint8_t* buffer, uint32_t* length,
                                              uint32_t, const uint8_t* keyId, SHalvornPromptOptions* otherData)
{
    QVT_ASSERT(otherData != nullptr && "otherData");
    QVT_ASSERT(length != nullptr);
    try {
        SPubKeyInfo info{};
        bool haveInfo = false;
        if (keyId != nullptr && holder != nullptr) {
            const uint32_t session = holder->GetSession();
            if (CDynHalvorn* binding = holder->GetBinding())
                haveInfo = CDynHalvorn::Call(binding->HalvornGetKeyInfo, session, keyId, &info) == kHalvornOk;
        }
        bool readOnly = false;
        // `*length` goes in as the buffer's size and comes back as the count written. For example,
        // 64 in and a 6-byte PIN gives 6. The key-info record is passed only when the library
        // returned it.
        const CErrorState result = Core::PromptPassphrase(
            reinterpret_cast<char*>(buffer), *length, length, &readOnly,
            haveInfo ? reinterpret_cast<const uint8_t*>(&info) : nullptr, otherData->showReadOnlyBox != 0,
            otherData->forceReadOnly != 0, otherData->hint);
        // The read-only choice is written back only on success.
        if (result.IsntError()) {
            otherData->readOnly = readOnly ? 1 : 0;
            return kHalvornOk;
        }
        // A PIN longer than the buffer, or any other failure, answers kHalvornPromptFailed; only a
        // cancel answers kHalvornCancelled.
        return result == CErrorState(eQvtError_Cancelled, 0) ? kHalvornCancelled : kHalvornPromptFailed;
    } catch (...) {
        return kHalvornPromptFailed;
    }
}

} // namespace Qvt
