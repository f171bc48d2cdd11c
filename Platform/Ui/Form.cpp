#include "Platform/Ui/Form.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

namespace Qvt::Ui {

QFont FormFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("Droid Sans Fallback")});
    font.setPointSize(9);
    return font;
}

TForm::TForm(QWidget* owner, const char* objectName, int width, int height) : QDialog(owner)
{
    setObjectName(QString::fromLatin1(objectName));
    setFont(FormFont());
    setFixedSize(width, height);
    setSizeGripEnabled(false);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

int TForm::ShowModal()
{
    mModalResult = mrNone;
    CenterOnScreen();
    exec();
    return mModalResult;
}

void TForm::Show()
{
    CenterOnScreen();
    show();
    raise();
}

void TForm::SetModalResult(int result)
{
    mModalResult = result;
    if (result == mrNone || mEndQueued)
        return;
    // As the class library's loop does, the form ends after the event that
    // set the result, so every handler of that event still runs.
    mEndQueued = true;
    QTimer::singleShot(0, this, [this] { EndLoopIfResult(); });
}

void TForm::EndLoopIfResult()
{
    mEndQueued = false;
    if (mModalResult != mrNone && isVisible())
        QDialog::done(mModalResult);
}

void TForm::done(int result)
{
    mModalResult = result;
    QDialog::done(result);
}

void TForm::SetButtonResult(QAbstractButton* button, int result)
{
    // Connected before any click handler, so it runs first.
    QObject::connect(button, &QAbstractButton::clicked, this, [this, result] { SetModalResult(result); });
}

void TForm::SetDefaultButton(QPushButton* button)
{
    button->setAutoDefault(false);
    button->setDefault(true);
}

void TForm::SetCancelButton(QAbstractButton* button)
{
    mCancelButton = button;
}

void TForm::SetKeyPreview(bool on)
{
    if (on == mKeyPreview)
        return;
    mKeyPreview = on;
    if (on)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

void TForm::SetBorderIcons(bool on)
{
    setWindowFlag(Qt::CustomizeWindowHint, !on);
    setWindowFlag(Qt::WindowTitleHint, true);
    setWindowFlag(Qt::WindowCloseButtonHint, on);
    setWindowFlag(Qt::WindowSystemMenuHint, on);
}

bool TForm::eventFilter(QObject* watched, QEvent* event)
{
    if (mKeyPreview && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        // A key goes to the form's focused control first, then up to its
        // parents while they ignore it; the form sees it once, at the first.
        auto* widget = qobject_cast<QWidget*>(watched);
        QWidget* first = focusWidget() != nullptr ? focusWidget() : this;
        if (widget != nullptr && widget == first) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (event->type() == QEvent::KeyPress)
                FormKeyDown(key);
            else
                FormKeyUp(key);
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TForm::closeEvent(QCloseEvent* event)
{
    if (!CanClose()) {
        event->ignore();
        return;
    }
    // Closing a modal form is a cancel; a form shown without waiting hides.
    if (isModal() && mModalResult == mrNone)
        mModalResult = mrCancel;
    event->accept();
    QDialog::done(mModalResult);
}

void TForm::reject()
{
    // Escape: the cancel button's click, when there is one that can be
    // clicked; a form without one ignores the key.
    if (mCancelButton != nullptr && mCancelButton->isVisible() && mCancelButton->isEnabled())
        mCancelButton->click();
}

void TForm::CenterOnScreen()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
}

} // namespace Qvt::Ui
