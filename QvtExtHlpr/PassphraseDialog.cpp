/*
 * Builds the new-passphrase dialog, whose OK button is enabled only while both password edits hold
 * the same non-empty text. AskNewPassphrase converts the entered code page 936 bytes to UTF-8.
 * ScriptedNewPassphrase replays a list of answers before falling back to the dialog. WipeText
 * zeroes strings through a volatile pointer so the compiler cannot drop the stores.
 */
#include "QvtExtHlpr/PassphraseDialog.h"

#include <QLabel>
#include <QPushButton>

#include <deque>
#include <memory>
#include <utility>

#include "Platform/Text/Cp936.h"
#include "Platform/Ui/Form.h"
#include "Platform/Ui/PasswordEdit.h"

namespace Qvt {
namespace {

// "CANCEL" in a script cancels.
constexpr char kCancelAnswer[] = "CANCEL";

class TfrmHelperPassphrase final : public Ui::TForm {
public:
    explicit TfrmHelperPassphrase(uint32_t maximumBytes) : TForm(nullptr, "frmHelperPassphrase", 320, 150)
    {
        setWindowTitle(QString::fromUtf8("输入密码"));
        auto* first = Ui::Place(new QLabel(QString::fromUtf8("密码(&P):"), this), "lblPassphrase", 12, 16, 90, 20);
        auto* second = Ui::Place(new QLabel(QString::fromUtf8("确认密码(&C):"), this), "lblConfirm", 12, 50, 90, 20);
        mFirst = Ui::Place(new Ui::CPasswordEdit(this), "edtPassphrase", 108, 14, 200, 22);
        mSecond = Ui::Place(new Ui::CPasswordEdit(this), "edtConfirm", 108, 48, 200, 22);
        // The labels' access keys move the focus to their edits.
        first->setBuddy(mFirst);
        second->setBuddy(mSecond);
        for (Ui::CPasswordEdit* edit : {mFirst, mSecond}) {
            // Both edits take the caller's byte limit, so the text returned fits the caller's
            // buffer with its NUL.
            edit->SetMaxBytes(static_cast<int>(maximumBytes));
            edit->OnChange = [this] { Check(); };
        }
        mOk = Ui::Place(new QPushButton(QString::fromUtf8("确定"), this), "btnOK", 148, 110, 75, 25);
        auto* cancel = Ui::Place(new QPushButton(QString::fromUtf8("取消"), this), "btnCancel", 233, 110, 75, 25);
        SetButtonResult(mOk, Ui::mrOk);
        SetButtonResult(cancel, Ui::mrCancel);
        // Run once here so OK starts disabled while both edits are empty.
        Check();
    }

    // Only the first edit is copied, as OK was enabled only while the second matched it.
    std::string Cp936() const
    {
        const CSecureString& secret = mFirst->Secret();
        std::string bytes(secret.Length(), '\0');
        for (uint32_t i = 0; i < secret.Length(); ++i)
            bytes[i] = secret.GetAt(static_cast<int32_t>(i));
        return bytes;
    }

private:
    // OK only when both edits hold the same non-empty text.
    void Check()
    {
        const CSecureString& a = mFirst->Secret();
        const CSecureString& b = mSecond->Secret();
        // For example, 'ab' and 'ab' enable OK, 'ab' and 'abc' fail the length test, and two empty
        // edits fail the non-empty test.
        bool same = a.Length() != 0 && a.Length() == b.Length();
        for (uint32_t i = 0; same && i < a.Length(); ++i)
            same = a.GetAt(static_cast<int32_t>(i)) == b.GetAt(static_cast<int32_t>(i));
        mOk->setEnabled(same);
    }

    Ui::CPasswordEdit* mFirst;
    Ui::CPasswordEdit* mSecond;
    QPushButton* mOk;
};

} // namespace

void WipeText(std::string& text)
{
    volatile char* bytes = text.data();
    for (size_t i = 0; i < text.size(); ++i)
        bytes[i] = 0;
}

NewPassphraseAsker ScriptedNewPassphrase(std::vector<std::string> answers)
{
    // The deque is shared by every copy of the returned function, so all copies consume the same
    // answers in order.
    auto left = std::make_shared<std::deque<std::string>>(answers.begin(), answers.end());
    return [left](uint32_t maximumBytes, std::string& passphrase) -> CErrorState {
        if (left->empty())
            return AskNewPassphrase(maximumBytes, passphrase);
        std::string answer = std::move(left->front());
        left->pop_front();
        // A literal CANCEL is never stored as a passphrase.
        if (answer == kCancelAnswer)
            return {eQvtError_Cancelled, 0};
        passphrase = std::move(answer);
        return {};
    };
}

CErrorState AskNewPassphrase(uint32_t maximumBytes, std::string& passphrase)
{
    TfrmHelperPassphrase form(maximumBytes);
    if (form.ShowModal() != Ui::mrOk)
        return {eQvtError_Cancelled, 0};
    // The form's bytes are wiped after the conversion; passphrase receives the UTF-8 text, or the
    // result carries the conversion's error.
    std::string cp936 = form.Cp936();
    const CErrorState converted = Text::Utf8FromCp936(cp936, passphrase);
    WipeText(cp936);
    return converted;
}

} // namespace Qvt
