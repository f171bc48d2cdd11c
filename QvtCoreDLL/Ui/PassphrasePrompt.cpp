/*
 * Runs the passphrase dialogs for the exports and copies what the user confirmed into the caller's
 * buffer. PromptPassphrase and AskNewPassphrase each return early without an application, then run
 * their dialog through Ui::Synchronize, carrying the outcome out in a captured error pair. Both
 * refuse, rather than cut, a passphrase that does not fit. The prompt writes bytes without a
 * terminator. The new-passphrase path zeroes the whole buffer and needs room for a zero.
 */
#include "QvtCoreDLL/Ui/PassphrasePrompt.h"

#include <cstring>
#include <new>

#include "Base/QvtAssert.h"
#include "Base/QvtMemory.h"
#include "Platform/Ui/Synchronize.h"
#include "QvtCoreDLL/Ui/DllApplication.h"
#include "QvtCoreDLL/Ui/PassphraseForm.h"

namespace Qvt::Core {
namespace {

// Hands the characters out one by one, unmasked only on their way into the
// caller's buffer.
void CopyOut(const CSecureString& passphrase, char* buffer)
{
    // Writes exactly Length() bytes and no terminator; the callers check the size first.
    for (uint32_t i = 0; i < passphrase.Length(); ++i)
        buffer[i] = passphrase.GetAt(static_cast<CSecureString::LONG>(i));
}

CErrorState RunPrompt(char* buffer, uint32_t bufferSize, uint32_t* length, bool* readOnly, const uint8_t* keyInfo,
                      bool showReadOnlyBox, bool forceReadOnly, const char* hint)
{
    // The form lives on this stack frame, so its secure string is gone once the prompt returns.
    TfrmPassphrase form;
    form.ShowReadOnlyOption(showReadOnlyBox);
    form.SetForceReadOnly(forceReadOnly);
    if (keyInfo != nullptr)
        form.SetKeyInfo(keyInfo);
    if (hint != nullptr)
        form.SetHint(hint);
    if (!form.Execute())
        return CErrorState(eQvtError_Cancelled, 0);
    *readOnly = form.ReadOnlyChoice();
    if (form.PassphraseError().IsError())
        return form.PassphraseError();

    CSecureString passphrase;
    if (CErrorState copied = passphrase.AssignSecure(form.Passphrase()); copied.IsError())
        return copied;
    // With no terminator, a passphrase exactly as long as the buffer fits. For example, 8 bytes
    // into 8 succeeds, while 9 bytes gives -99980 and leaves buffer and length untouched.
    if (passphrase.Length() > bufferSize)
        return CErrorState(eQvtError_BufferTooSmall, 0);
    *length = passphrase.Length();
    CopyOut(passphrase, buffer);
    return {};
}

} // namespace

CErrorState PromptPassphrase(char* buffer, uint32_t bufferSize, uint32_t* length, bool* readOnly,
                             const uint8_t* keyInfo, bool showReadOnlyBox, bool forceReadOnly, const char* hint)
{
    QVT_ASSERT(length != nullptr && readOnly != nullptr && (buffer != nullptr || bufferSize == 0));
    if (!CanShowForms())
        return CErrorState(eQvtError_FeatureUnavailable, 0);
    CErrorState result;
    Ui::Synchronize([&] {
        // Every argument is passed through unchanged; the asserts above have already checked the
        // pointers the prompt writes through.
        result = RunPrompt(buffer, bufferSize, length, readOnly, keyInfo, showReadOnlyBox, forceReadOnly, hint);
    });
    return result;
}

CErrorState AskNewPassphrase(char* buffer, uint32_t bufferSize, NewPassphraseDialogMaker makeDialog)
{
    QVT_ASSERT(bufferSize > 0 && "maxPassphraseLen > 0");
    QVT_ASSERT(buffer != nullptr);
    if (!CanShowForms())
        return CErrorState(eQvtError_FeatureUnavailable, 0);
    // Checked only after the application test, so a missing maker goes unnoticed when no
    // application exists.
    QVT_ASSERT(makeDialog != nullptr);
    CErrorState result;
    Ui::Synchronize([&] {
        std::unique_ptr<INewPassphraseDialog> dialog = makeDialog();
        if (!dialog) {
            result.SetError(eQvtError_OutOfMemory, 0);
            return;
        }
        if (!dialog->Execute()) {
            result.SetError(eQvtError_Cancelled, 0);
            return;
        }
        const CSecureString& passphrase = dialog->Passphrase();
        // Room is kept for the terminating zero. For example, with a 16-byte buffer a passphrase
        // of 15 bytes fits, but one of 16 is refused.
        if (passphrase.Length() >= bufferSize) {
            result.SetError(eQvtError_BufferTooSmall, 0);
            return;
        }
        // Zeroing the whole buffer first gives the terminator and clears any bytes beyond the
        // passphrase. For example, with a 16-byte buffer and 5 bytes typed, bytes 5–15 are zero.
        std::memset(buffer, 0, bufferSize);
        // The dialog is freed when the lambda ends, after the copy.
        CopyOut(passphrase, buffer);
    });
    return result;
}

} // namespace Qvt::Core
