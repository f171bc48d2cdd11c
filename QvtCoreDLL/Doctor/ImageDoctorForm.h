// The image doctor: the dialog that repairs an image whose data files were
// moved or renamed. It lists the data files of the control file named in its
// edit, marks each that is missing or of another length, lets the user
// locate each such file and writes the control file back, in place or under
// a new name. Neither save button closes it: Cancel and the close box end it,
// so it never ends with OK. The work is ImageDoctorModel's; the dialog shows
// it and passes the user's choices on.
#pragma once

#include <QString>

#include <memory>
#include <optional>

#include "Platform/Ui/FileDialog.h"
#include "Platform/Ui/Form.h"

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QTreeWidget;

namespace Qvt {

class ImageDoctorModel;
struct SDoctorMessage;

namespace Ui {
class CButtonEdit;
}

class TfrmImageDoctor : public Ui::TForm {
public:
    explicit TfrmImageDoctor(QWidget* owner = nullptr);
    ~TfrmImageDoctor() override;

    // Puts the control file's stored path (code page 936, Windows syntax;
    // may be empty) into the edit, which loads it (a file that is not there
    // is said so), and shows the dialog modally: true only when it ended
    // with OK.
    bool Execute(const char* controlFilePath);

    // The edit's text, a shown path (UTF-8); setting it loads that file.
    QString GetImageName() const;
    void SetImageName(const QString& name);

private:
    void edtImageNameChange();
    void edtImageNameButtonClick();
    void lvFileInfoSetChange();
    void pmImageDoctorPopup();
    void pmiShowErrorMsgClick();
    void pmiLocateTargetClick();
    void btnSaveClick();
    void btnSaveAsClick();
    void btnHelpClick();

    // The list anew from the model's rows.
    void ShowRows();
    // Each row's picture and the save buttons, as the model last found them.
    void ShowRowStates();
    void ShowMessage(const std::optional<SDoctorMessage>& message);
    std::optional<size_t> SelectedRow() const;

    QLabel* Label3;
    Ui::CButtonEdit* edtImageName;
    QFrame* pnlParent;
    QTreeWidget* lvFileInfoSet;
    QFrame* pnlStatus;
    QLabel* lblStatusTitle;
    QLabel* lblErrMessage;
    QPushButton* btnBrowser;
    QPushButton* btnHelp;
    QPushButton* btnSaveAs;
    QPushButton* btnSave;
    QPushButton* btnCancel;
    QMenu* pmImageDoctor;
    QAction* pmiShowErrorMsg;
    QAction* pmiLocateTarget;
    Ui::TOpenDialog OpenDialog;
    Ui::TSaveDialog SaveDialog;

    std::unique_ptr<ImageDoctorModel> mModel;
};

} // namespace Qvt
