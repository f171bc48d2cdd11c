// The retry dialog of the unmount and eject road: tells which failure the
// last pass met and lets the user try the pass again, with force when the
// box is ticked, or give up.
#pragma once

#include <QString>

#include "Platform/Ui/Form.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace Qvt {

class TfrmTryAgainWithForce : public Ui::TForm {
public:
    TfrmTryAgainWithForce();

    // The failure's text (UTF-8), shown word-wrapped.
    void SetMessage(const QString& text);
    // Whether the user asked for force.
    bool TryAgainWithForce() const;

private:
    void btnHelpClick();

    QLabel* lblTitle;
    QLabel* lblMessage;
    QCheckBox* ckbTryAgainWithForce;
    QPushButton* btnTryAgain;
    QPushButton* btnCancel;
    QPushButton* btnHelp;
};

} // namespace Qvt
