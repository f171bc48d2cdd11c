// The rename question of the replace dialog: the current name, read-only,
// over an edit for the new one. OK is offered once the new name is not empty
// and differs from the current one (letter case counts).
#pragma once

#include <QString>

#include "Platform/Ui/Form.h"

class QLineEdit;
class QPushButton;

class TfrmRenameForm : public Qvt::Ui::TForm {
public:
    TfrmRenameForm(QWidget* owner, const QString& name);

    // Shows the dialog modally; true on OK, when Name() is the new name.
    bool Execute();
    const QString& Name() const { return mName; }

private:
    void edtNewFileNameChange();
    void btnOKClick();

    QLineEdit* edtOrgFileName;
    QLineEdit* edtNewFileName;
    QPushButton* btnOK;
    QPushButton* btnCancel;

    QString mName;
};
