// The passphrase prompt: asks for an image's passphrase, or for the PIN of a
// public-key user's key, offers to mount read-only and warns while Caps Lock
// is on. What is typed goes straight from the edit into the form's
// CSecureString when the user confirms; no control holds it in plain text.
#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <string_view>

#include "Base/SecureString.h"
#include "Platform/Ui/Form.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace Qvt {

namespace Ui {
class CPasswordEdit;
}

// The public-key library's key-info record, as the prompt reads it: a
// 32-byte key identifier, the key's name and the location (token or store)
// that holds it, each text at most 128 bytes of UTF-8 and a zero.
inline constexpr size_t kKeyInfoSize = 324;
inline constexpr size_t kKeyInfoIdSize = 32;
inline constexpr size_t kKeyInfoNameOffset = 32;
inline constexpr size_t kKeyInfoNameField = 129;
inline constexpr size_t kKeyInfoLocationOffset = 195;
inline constexpr size_t kKeyInfoLocationField = 129;
static_assert(kKeyInfoLocationOffset + kKeyInfoLocationField == kKeyInfoSize);

class TfrmPassphrase : public Ui::TForm {
public:
    TfrmPassphrase();

    // A record whose key identifier is all zero bytes changes nothing;
    // otherwise the record is kept and the label names the key.
    void SetKeyInfo(const uint8_t* record);
    void ShowReadOnlyOption(bool show);
    // Forced: the read-only box is checked and cannot be changed.
    void SetForceReadOnly(bool force);
    // The hint under the edit (UTF-8); empty hides it.
    void SetHint(std::string_view hint);
    // Shows the hint, or the Caps Lock warning in its place.
    void UpdateHint();

    // Shows the form modally; true when the user confirmed.
    bool Execute();

    // What the user confirmed, code page 936 bytes under masks.
    const CSecureString& Passphrase() const { return mPassphrase; }
    // {-99998, 0} when the passphrase could not be kept.
    CErrorState PassphraseError() const { return mPassphraseError; }
    bool ReadOnlyChoice() const { return mReadOnly; }

protected:
    void FormKeyUp(QKeyEvent* key) override;

private:
    void ckbIsReadOnlyClick();
    void edtPassphraseChange();
    void btnOKClick();

    QLabel* imgImage;
    QLabel* lblPassphrase;
    Ui::CPasswordEdit* edtPassphrase;
    QLabel* lblTitle;
    QLabel* lblHintMessage;
    QCheckBox* ckbIsReadOnly;
    QPushButton* btnOK;
    QPushButton* btnCancel;

    std::array<uint8_t, kKeyInfoSize> mKeyInfo{};
    CSecureString mPassphrase;
    CErrorState mPassphraseError;
    bool mForceReadOnly = false;
    QString mHint;
    bool mReadOnly = false;
};

} // namespace Qvt
