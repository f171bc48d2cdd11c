// The wiper page, the first page of the wiper wizard: the file to wipe with
// its open dialog, the number of overwrite passes, and Start in place of
// Next (there is no Prior). Its logic is the ImageWiperModel. WipeImage runs
// the whole wizard, this page and the progress page, as the core's export
// does.
#pragma once

#include <cstdint>

#include "Base/ErrorState.h"
#include "Platform/Ui/FileDialog.h"
#include "QvtCoreDLL/ImageWiper/ImageWiperModel.h"
#include "QvtCoreDLL/Wizard/Frame/WizardPageForm.h"
#include "QvtCoreDLL/Wizard/Frame/WizardServices.h"

class QLineEdit;
class QSpinBox;

namespace Qvt {

class TfrmImageWiper final : public TWizardPageForm {
public:
    static constexpr uint32_t kHelpTopic = 0x80000013;

    explicit TfrmImageWiper(const SWizardServices& services = WizardServices());

    ImageWiperModel& Model() { return mModel; }

    // The page protocol.
    void InitializeThisPage() override;
    void UpdateButtons() override;

protected:
    void btnNextClick() override { btnStartClick(); }

private:
    void edtFilePathChange() { UpdateButtons(); }
    void btnBrowserClick();
    void btnStartClick();

    // The machine's files, which the plan looks at and the wipe destroys.
    CWipeFileSystem mFiles;
    ImageWiperModel mModel;
    QLineEdit* edtFilePath;
    QPushButton* btnBrowser;
    QSpinBox* cseWipeTimes;
    QPushButton* btnStart;
    Ui::TOpenDialog OpenDialog;
};

// The wiper wizard on `imagePath` (a stored path: code page 936, Windows
// form; may be empty): the context's result, {-99987, 0} when the user
// left; -99995 without an application to show it in.
CErrorState WipeImage(const char* imagePath);

} // namespace Qvt
