// The question the extractor asks when a member's file cannot be created:
// skip this file, skip every file that cannot be created, or stop.
#pragma once

#include <QString>

#include "Platform/Ui/Form.h"
#include "QvtFsStub/ExtractQuestions.h"

class QPlainTextEdit;
class QPushButton;

class TfrmNotifyFailedMsgBox : public Qvt::Ui::TForm {
public:
    TfrmNotifyFailedMsgBox();

    // Shows the question for `path` modally; false when it was cancelled or
    // closed, else Choice() holds the answer.
    bool Execute(const QString& path);
    EFailedChoice Choice() const { return mChoice; }

private:
    QPlainTextEdit* memMessage;
    QPushButton* btnSkip;
    QPushButton* btnSkipAll;
    QPushButton* btnCancel;

    EFailedChoice mChoice = FAILED_SKIP;
};
