// The two passphrase exports' work: asking for an image's passphrase with
// the prompt, and asking for a new passphrase typed twice with the
// new-passphrase dialog. Both hand out code page 936 bytes, all or nothing:
// a passphrase that does not fit the caller's buffer is refused, never cut.
#pragma once

#include <cstdint>
#include <memory>

#include "Base/ErrorState.h"
#include "Base/SecureString.h"

namespace Qvt::Core {

// QvtPromptPassphrase: runs the prompt with the options given (`keyInfo`,
// `hint`: may be null; the hint is UTF-8). On confirmation the passphrase's
// bytes go to `buffer`, without a terminating zero, their count to
// `length`, and the read-only choice to `readOnly`. Cancelled: -99987,
// nothing written. A passphrase longer than `bufferSize`: -99980, the buffer
// untouched. No application: -99995.
CErrorState PromptPassphrase(char* buffer, uint32_t bufferSize, uint32_t* length, bool* readOnly,
                             const uint8_t* keyInfo, bool showReadOnlyBox, bool forceReadOnly, const char* hint);

// The new-passphrase dialog as the export sees it.
class INewPassphraseDialog {
public:
    virtual ~INewPassphraseDialog() = default;
    // Shows the dialog modally; true when it ended with OK.
    virtual bool Execute() = 0;
    // The passphrase typed twice, code page 936 bytes under masks.
    virtual const CSecureString& Passphrase() const = 0;
};

// Makes the dialog. The dialog lives with the wizards' forms, which this
// library does not reach: the export names their maker.
using NewPassphraseDialogMaker = std::unique_ptr<INewPassphraseDialog> (*)();

// QvtAskNewPassphrase: runs the dialog `makeDialog` makes; on OK the whole
// buffer is zeroed and the passphrase copied in with its terminating zero.
// Cancelled: -99987. A passphrase of `bufferSize` bytes or more: -99980 and
// nothing written (it would have to be cut, and the image would get another
// passphrase than the one typed). No application: -99995. A size of 0, and
// no maker, are programming errors.
CErrorState AskNewPassphrase(char* buffer, uint32_t bufferSize, NewPassphraseDialogMaker makeDialog);

} // namespace Qvt::Core
