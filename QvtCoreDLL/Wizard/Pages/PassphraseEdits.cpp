/*
 * Builds the three rows that the passphrase page and the new-passphrase dialog share. Each label
 * is placed first, and its edit or the quality meter then runs from just right of the label to
 * `right`. Rows are kRowStep apart.
 */
#include "QvtCoreDLL/Wizard/Pages/PassphraseEdits.h"

#include <QLabel>
#include <QProgressBar>

#include "Platform/Ui/PasswordEdit.h"
#include "QvtCoreDLL/Wizard/Frame/WizardPageForm.h"

namespace Qvt {
namespace {

constexpr int kMaxCharacters = 128;
constexpr int kRowStep = 34;

Ui::CPasswordEdit* NewEdit(QWidget* parent, const char* name, QLabel* label, int right,
                           const SPassphraseEdits::Changed& changed)
{
    auto* edit = new Ui::CPasswordEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    const QRect row = label->geometry();
    // The edit starts 8 pixels right of its label and ends at `right`. In the dialog the label is
    // QRect(16, 14, 112, h), whose right() is 127, so the edit spans x 135 with width 368 - 127 -
    // 8 = 233.
    edit->setGeometry(row.right() + 8, row.y(), right - row.right() - 8, kWizardRowHeight);
    edit->SetMaxLength(kMaxCharacters);
    label->setBuddy(edit);
    // At each change the edit's secret bytes are read and passed to the callback; the lambda holds
    // the edit pointer itself.
    edit->OnChange = [edit, changed] { changed(edit->Secret()); };
    return edit;
}

} // namespace

SPassphraseEdits::SPassphraseEdits(QWidget* parent, QPoint topLeft, int labelWidth, int right, Changed firstChanged,
                                   Changed secondChanged)
{
    // With topLeft y at 14, the labels sit at y 14, 48 and 82.
    const QPoint step(0, kRowStep);
    const QSize label(labelWidth, kWizardRowHeight);
    Label1 = NewLabel(parent, "Label1", QStringLiteral("密码(至少4个字符)"), QRect(topLeft, label));
    edtPassphrase = NewEdit(parent, "edtPassphrase", Label1, right, firstChanged);
    Label2 = NewLabel(parent, "Label2", QStringLiteral("确认密码"), QRect(topLeft + step, label));
    edtPassphrase2 = NewEdit(parent, "edtPassphrase2", Label2, right, secondChanged);
    Label3 = NewLabel(parent, "Label3", QStringLiteral("密码质量"), QRect(topLeft + 2 * step, label));
    pgbPassphraseQuality = new QProgressBar(parent);
    pgbPassphraseQuality->setObjectName(QStringLiteral("pgbPassphraseQuality"));
    const QRect row = Label3->geometry();
    // Inset by 4 pixels at the top and the bottom, the meter is thinner than the edits and lines
    // up with their centre.
    pgbPassphraseQuality->setGeometry(row.right() + 8, row.y() + 4, right - row.right() - 8, kWizardRowHeight - 8);
    // The meter runs from 0 to 100 and starts empty.
    pgbPassphraseQuality->setRange(0, 100);
    pgbPassphraseQuality->setValue(0);
    pgbPassphraseQuality->setTextVisible(false);
}

void SPassphraseEdits::Clear()
{
    edtPassphrase->Clear();
    edtPassphrase2->Clear();
}

void SPassphraseEdits::ShowQuality(int quality)
{
    pgbPassphraseQuality->setValue(quality);
}

} // namespace Qvt
