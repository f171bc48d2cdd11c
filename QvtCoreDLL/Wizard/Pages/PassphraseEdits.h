// The controls that the passphrase page and the new-passphrase dialog
// share: edtPassphrase (labelled "密码(至少4个字符)") and edtPassphrase2
// ("确认密码"), each taking at most 128 characters straight into masked code
// page 936 bytes, and the quality meter pgbPassphraseQuality ("密码质量").
// Each edit's changes go to the form's presenter with the edit's bytes.
#pragma once

#include <QPoint>

#include <functional>

#include "Base/SecureString.h"

class QLabel;
class QProgressBar;
class QWidget;

namespace Qvt {

namespace Ui {
class CPasswordEdit;
}

struct SPassphraseEdits {
    using Changed = std::function<void(const CSecureString&)>;

    // Three rows in `parent` from `topLeft`: a label `labelWidth` wide, then
    // its control to `right`.
    SPassphraseEdits(QWidget* parent, QPoint topLeft, int labelWidth, int right, Changed firstChanged,
                     Changed secondChanged);

    // Deletes what both edits hold; each reports its change.
    void Clear();
    void ShowQuality(int quality);

    QLabel* Label1;
    Ui::CPasswordEdit* edtPassphrase;
    QLabel* Label2;
    Ui::CPasswordEdit* edtPassphrase2;
    QLabel* Label3;
    QProgressBar* pgbPassphraseQuality;
};

} // namespace Qvt
