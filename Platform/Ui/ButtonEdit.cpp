#include "Platform/Ui/ButtonEdit.h"

#include <QResizeEvent>
#include <QToolButton>

#include <algorithm>

namespace Qvt::Ui {
namespace {

constexpr int kFrame = 2;

} // namespace

CButtonEdit::CButtonEdit(QWidget* parent, const QString& buttonText) : QLineEdit(parent)
{
    mButton = new QToolButton(this);
    mButton->setText(buttonText);
    mButton->setCursor(Qt::ArrowCursor);
    mButton->setFocusPolicy(Qt::NoFocus);
}

void CButtonEdit::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    // A button as tall as the edit's inside, at least square, wide enough
    // for its text.
    const int height = this->height() - 2 * kFrame;
    const int width = std::max(height, mButton->sizeHint().width());
    mButton->setGeometry(this->width() - kFrame - width, kFrame, width, height);
    setTextMargins(0, 0, width, 0);
}

} // namespace Qvt::Ui
