// An edit with a button at its right end, as the themed button edit gave
// the forms: the button (a "..." that opens a browse dialog) sits inside the
// edit's frame, and the text stops short of it.
#pragma once

#include <QLineEdit>

class QToolButton;

namespace Qvt::Ui {

class CButtonEdit : public QLineEdit {
public:
    CButtonEdit(QWidget* parent, const QString& buttonText);

    QToolButton* Button() const { return mButton; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QToolButton* mButton;
};

} // namespace Qvt::Ui
