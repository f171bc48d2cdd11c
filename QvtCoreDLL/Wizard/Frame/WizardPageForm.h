// The base form of every wizard page: a page of the frame's page protocol
// (CWizardPage) on screen. It lays out what all pages share: the
// description group at the top, the page's own controls below it (in
// kControlArea), a separator and the four buttons, btnHelp "帮助(&H)",
// btnPrior "上一步(&B)", btnNext "下一步(&N)" (the default button; the last
// page has btnFinish "完成(&F)" in its place) and btnCancel "取消(&C)".
// While the page is shown, the user's key presses and mouse moves over it
// are stirred into the run's random pool. Its background follows the
// application's palette, also when the style or the palette changes.
//
// The buttons' handlers are the page conventions; a page overrides what it
// does otherwise: Prior shows the page before, Next the page after, Cancel
// asks CancelThisPage (the base: the run ends cancelled), Help shows the
// page's help topic.
#pragma once

#include <QRect>
#include <QString>

#include <cstdint>
#include <string>

#include "Platform/Ui/Form.h"
#include "QvtCoreDLL/Wizard/Frame/WizardPage.h"
#include "QvtCoreDLL/Wizard/Frame/WizardSeams.h"

class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;

namespace Qvt {

// A Linux path as the pages' controls show it, and a control's text as a
// Linux path (in the file system's encoding).
QString QStringFromHostPath(const std::string& path);
std::string HostPathFromQString(const QString& text);

// The height of a row of controls on a page.
inline constexpr int kWizardRowHeight = 24;

// A label of a page: `text` at `where` in `parent`, named `name`.
QLabel* NewLabel(QWidget* parent, const char* name, const QString& text, const QRect& where);

class TWizardPageForm : public Ui::TForm, public CWizardPage {
public:
    static constexpr int kWidth = 427;
    static constexpr int kHeight = 325;
    // Where a page places its own controls.
    static constexpr QRect kControlArea{8, 120, 411, 152};

    // `objectName` is the form's name ("frmCreatingProgress"); `caption` the
    // page's title. The last page of a wizard has Finish in place of Next.
    TWizardPageForm(const char* objectName, const QString& caption, const SWizardServices& services,
                    bool lastPage = false);

    void SetDescription(const QString& text);
    void SetHelpTopic(uint32_t topic) { mHelpTopic = topic; }

    // The page protocol: the base behaviour with the stirring, then the
    // buttons as they stand (a page that loads controls updates them again).
    void InitializeThisPage() override;
    std::string Caption() const override;

    // Prior enabled when a page lies before, Next when one lies after.
    virtual void UpdateButtons();

    // Gives the focus to the page's first control that takes it, else to
    // Next (or Finish) when it is enabled, else to Cancel; the frame calls it
    // when the page becomes visible. The page's own controls come before
    // the four buttons in the tab order.
    void FocusFirstControl();

protected:
    virtual void btnPriorClick() { PriorPage(); }
    virtual void btnNextClick() { NextPage(); }
    virtual void btnFinishClick() { CloseWizard(); }
    virtual void btnCancelClick() { (void)CancelThisPage(); }
    virtual void btnHelpClick();

    void FormKeyDown(QKeyEvent* key) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;
    // Escape is the frame's close request.
    void reject() override;

    const SWizardServices& mServices;
    QGroupBox* Memo1;
    QLabel* lblDescription;
    QFrame* Bevel1;
    QPushButton* btnHelp;
    QPushButton* btnPrior;
    QPushButton* btnNext = nullptr;   // all pages but the last
    QPushButton* btnFinish = nullptr; // the last page
    QPushButton* btnCancel;

private:
    void ApplyPageColour();

    uint32_t mHelpTopic = 0x80000000;
    bool mApplyingColour = false;
};

} // namespace Qvt
