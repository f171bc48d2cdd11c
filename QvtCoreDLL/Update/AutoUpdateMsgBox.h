// The version check's first-use notice: it tells the user that the program
// is about to go on the internet, and lets them silence the notice or turn
// automatic checks off for good.
#pragma once

#include "Platform/Ui/Form.h"

class QCheckBox;
class QPlainTextEdit;
class QPushButton;

namespace Qvt {

class TfrmAutoUpdateMsgBox : public Ui::TForm {
public:
    TfrmAutoUpdateMsgBox();

    // Whether the check may go on: the notice's answer (OK) when it must be
    // shown (DecideFirstUseNotice), else whether automatic checks are on.
    bool AskBeforeCheck(bool manual);

private:
    void btnOKClick();
    void btnCancelClick();
    void btnHelpClick();

    QPlainTextEdit* mmoMemo;
    QCheckBox* ckbDisablePrompt;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QPushButton* btnHelp;
};

} // namespace Qvt
