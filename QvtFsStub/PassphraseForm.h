// The extractor's question for the target folder and the archive's
// passphrase. OK is offered once the folder exists and a passphrase was
// typed; the passphrase goes from the edit into the form's CSecureString as
// code page 936 bytes, as many as an archive's header holds, and no control
// keeps it in plain text. The folder can be typed or picked in the folder
// browser.
#pragma once

#include <QString>

#include "Base/QvtArray.h"
#include "Base/SecureString.h"
#include "Platform/Ui/Form.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace Qvt {

namespace Ui {
class CPasswordEdit;
}

// The folder browser: shows the platform's folder dialog owned by `owner`
// and answers the chosen folder (a host path), or an empty text when none
// was chosen.
using FolderBrowser = QString (*)(QWidget* owner);

class TfrmPassphrase : public Ui::TForm {
public:
    // The passphrase edit takes at most this many bytes, the most an
    // archive's header was made with.
    static constexpr int kMaxPassphraseBytes = 254;

    // `browser` is what btnSelectDir opens: the platform's folder dialog
    // when null.
    explicit TfrmPassphrase(FolderBrowser browser = nullptr);
    ~TfrmPassphrase() override;

    // Puts `folder` (a host path) into the folder edit and shows the dialog
    // modally; true when the user confirmed.
    bool Execute(const QString& folder);

    const QString& Folder() const { return mFolder; }
    const CSecureString& Passphrase() const { return mPassphrase; }

private:
    void edtPassphraseChange();
    void btnSelectDirClick();
    void SetFolderText(const QString& folder);

    QLabel* imgImage;
    QLabel* Label1;
    QLineEdit* edtSelectedDir;
    QPushButton* btnSelectDir;
    QLabel* lblPassphrase;
    Ui::CPasswordEdit* edtPassphrase;
    // Why OK stays off for a folder typed that is not there: shown only then.
    QLabel* lblFolderMissing;
    QPushButton* btnOK;
    QPushButton* btnCancel;

    FolderBrowser mBrowser;
    QString mFolder;
    CSecureString mPassphrase;
};

// Asks for the target folder and the passphrase: `folder` (a host path)
// is offered and, on OK, replaced by the folder chosen; `passphrase` then
// holds the passphrase's bytes and a NUL. `browser` as the form takes it.
// -99987 for any end but OK, -99998 when the passphrase could not be kept.
CErrorState AskPassphrase(QString& folder, CSecureArray<char>& passphrase, FolderBrowser browser = nullptr);

} // namespace Qvt
