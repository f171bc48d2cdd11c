// The question the extractor asks when a member's file already exists:
// replace it, keep it, the same for every later file, or write the member
// under another name.
#pragma once

#include <QString>

#include "Platform/Ui/Form.h"
#include "QvtFsStub/ExtractQuestions.h"

class QLabel;
class QPushButton;

class TfrmReplaceFileMsgBox : public Qvt::Ui::TForm {
public:
    TfrmReplaceFileMsgBox();

    // Shows the question for the file named `name` modally; false when it
    // was cancelled or closed, else Choice() and Name() hold the answer
    // (the new name after a rename, else `name`).
    bool Execute(const QString& name);
    EReplaceChoice Choice() const { return mChoice; }
    const QString& Name() const { return mName; }

private:
    void btnRenameClick();

    QLabel* lblFileName;
    QPushButton* btnYes;
    QPushButton* btnAllYes;
    QPushButton* btnNo;
    QPushButton* btnAllNo;
    QPushButton* btnRename;
    QPushButton* btnCancel;

    QString mName;
    EReplaceChoice mChoice = REPLACE_NO;
};
