// The base of the system's dialogs: what a form of the class library gave
// them. A form has a fixed design size (its minimum and maximum), is shown
// centred on the screen, modally with a modal result or without waiting, and
// uses the forms' font, which holds the Chinese characters. Buttons carry a
// modal result that ends the modal loop once their click handler ran; the
// default button answers Enter, the cancel button Escape, and closing the
// window gives mrCancel. With key preview the form sees key presses and
// releases before the focused control.
#pragma once

#include <QDialog>

class QAbstractButton;
class QKeyEvent;
class QPushButton;

namespace Qvt::Ui {

// Modal results.
inline constexpr int mrNone = 0;
inline constexpr int mrOk = 1;
inline constexpr int mrCancel = 2;
inline constexpr int mrRetry = 4;

// The font of every form: a CJK font of the deps script, 9 points.
QFont FormFont();

// Names `control` and puts it where a form's design has it: at (x, y) in
// its parent, `width` x `height`. Answers the control.
template <typename Control>
Control* Place(Control* control, const char* name, int x, int y, int width, int height)
{
    control->setObjectName(QString::fromLatin1(name));
    control->setGeometry(x, y, width, height);
    return control;
}

class TForm : public QDialog {
public:
    // `objectName` is the form's name ("frmPassphrase"); controls are placed
    // in a client area of `width` x `height`, which is also the form's fixed
    // size.
    TForm(QWidget* owner, const char* objectName, int width, int height);

    // Shows the form centred and modal, runs its loop until a modal result
    // is set and answers that result.
    virtual int ShowModal();
    // Shows the form centred without waiting.
    void Show();

    int ModalResult() const { return mModalResult; }
    // A result other than mrNone ends the modal loop once the current event
    // has been handled; mrNone keeps the form open (a click handler may take
    // back its button's result).
    void SetModalResult(int result);

    // Clicking `button` sets the form's modal result to `result` before its
    // click handlers run.
    void SetButtonResult(QAbstractButton* button, int result);
    // The button that Enter clicks.
    void SetDefaultButton(QPushButton* button);
    // The button that Escape clicks.
    void SetCancelButton(QAbstractButton* button);

    // With key preview, FormKeyDown and FormKeyUp see each key first.
    void SetKeyPreview(bool on);

    // Without border icons the window has no close button: only the form
    // itself ends its loop.
    void SetBorderIcons(bool on);

protected:
    virtual void FormKeyDown(QKeyEvent*) {}
    virtual void FormKeyUp(QKeyEvent*) {}
    // Asked before the window closes by its close button: false keeps it.
    virtual bool CanClose() { return true; }

    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CenterOnScreen();
    void EndLoopIfResult();

    int mModalResult = mrNone;
    bool mEndQueued = false;
    bool mKeyPreview = false;
    QAbstractButton* mCancelButton = nullptr;
};

} // namespace Qvt::Ui
