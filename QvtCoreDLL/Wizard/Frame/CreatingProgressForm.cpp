/*
 * Builds the wizard's progress page and gives its controller a small view interface. The
 * constructor lays out a status list, a progress bar, percent and elapsed-time labels, and a
 * one-second timer whose ticks go to mController.TimerTimer. The other methods are what the
 * controller calls to append lines, move the bar, show the time, switch the buttons, start or stop
 * the timer and force a repaint. Previous and finish start disabled until the controller enables
 * them.
 */
#include "QvtCoreDLL/Wizard/Frame/CreatingProgressForm.h"

#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QTableWidget>

namespace Qvt {
namespace {

constexpr const char* kCreatingProgressDescription =
    "总体进度达到100%或完成按钮点亮，数据即已经完成.\n程序需要具体时间的长度跟您设置的参数有关.\n\n"
    "完成数据处理向导，请单击完成按钮.\n取消数据处理并退出向导，请单击取消按钮.";

// The status pictures: a blue disc with "i", a yellow triangle with "!", a
// red disc with a cross.
QIcon StatusIcon(int image)
{
    // The 16x16 pictures match the list's icon size set further down.
    QPixmap picture(16, 16);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // One white round-capped pen draws the marks. The warning triangle switches it to black for
    // contrast on yellow.
    QPen mark(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap);
    switch (image) {
    case 0:
        painter.setPen(QColor(24, 82, 170));
        painter.setBrush(QColor(48, 112, 208));
        painter.drawEllipse(QRectF(1, 1, 14, 14));
        painter.setPen(mark);
        painter.drawPoint(QPointF(8, 4.5));
        painter.drawLine(QPointF(8, 7.5), QPointF(8, 11.5));
        break;
    case 1: {
        QPainterPath triangle;
        triangle.moveTo(8, 1);
        triangle.lineTo(15, 14.5);
        triangle.lineTo(1, 14.5);
        triangle.closeSubpath();
        painter.setPen(QColor(160, 120, 0));
        painter.setBrush(QColor(244, 196, 32));
        painter.drawPath(triangle);
        mark.setColor(Qt::black);
        painter.setPen(mark);
        painter.drawLine(QPointF(8, 5.5), QPointF(8, 9.5));
        painter.drawPoint(QPointF(8, 12.5));
        break;
    }
    // Index 2, and any index other than 0 or 1, draws the error picture.
    default:
        painter.setPen(QColor(150, 20, 20));
        painter.setBrush(QColor(210, 40, 40));
        painter.drawEllipse(QRectF(1, 1, 14, 14));
        painter.setPen(mark);
        painter.drawLine(QPointF(5.5, 5.5), QPointF(10.5, 10.5));
        painter.drawLine(QPointF(10.5, 5.5), QPointF(5.5, 10.5));
        break;
    }
    return QIcon(picture);
}

} // namespace

TfrmCreatingProgress::TfrmCreatingProgress(const SWizardServices& services)
    : TWizardPageForm("frmCreatingProgress", QStringLiteral("开始执行"), services, true),
      mController(*this, *this, services)
{
    SetDescription(QString::fromUtf8(kCreatingProgressDescription));
    SetHelpTopic(ProgressController::kHelpTopic);
    // AddStatusLine picks its icon by this same index, 0 to 2.
    for (int image = 0; image < 3; ++image)
        ilImageList[image] = StatusIcon(image);

    const QRect area = kControlArea;
    // A report list that only grows at its end: a table lays out a new row
    // in constant time, where a tree view lays out every row again.
    lvStatusMessage = new QTableWidget(0, 2, this);
    lvStatusMessage->setObjectName(QStringLiteral("lvStatusMessage"));
    lvStatusMessage->setGeometry(area.x(), area.y(), area.width(), 100);
    lvStatusMessage->horizontalHeader()->hide();
    lvStatusMessage->verticalHeader()->hide();
    // A fixed 18-pixel row height keeps appending rows cheap and every row the same height.
    lvStatusMessage->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    lvStatusMessage->verticalHeader()->setDefaultSectionSize(18);
    lvStatusMessage->setShowGrid(false);
    lvStatusMessage->setWordWrap(false);
    lvStatusMessage->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvStatusMessage->setSelectionMode(QAbstractItemView::SingleSelection);
    lvStatusMessage->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvStatusMessage->setIconSize(QSize(16, 16));
    // The stamp column holds a whole stamp beside its icon in the list's
    // font: the icon and the text each take the style's margin either side.
    const int margin =
        lvStatusMessage->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, lvStatusMessage) + 1;
    const int stampWidth = lvStatusMessage->fontMetrics().horizontalAdvance(QStringLiteral("00-00 00:00:00"));
    // Icon plus stamp plus four margins plus 2. Example: margin 3 and a 90-pixel stamp give 16 +
    // 90 + 12 + 2 = 120.
    lvStatusMessage->setColumnWidth(0, lvStatusMessage->iconSize().width() + stampWidth + 4 * margin + 2);
    // The message column takes whatever width the stamp column leaves.
    lvStatusMessage->horizontalHeader()->setStretchLastSection(true);

    // The bar sits 8 pixels below the 100-pixel-high list.
    const int bar = area.y() + 108;
    NewLabel(this, "Label1", QStringLiteral("总体进度"), QRect(area.x(), bar - 1, 60, 18));
    cugProgressBar = new QProgressBar(this);
    cugProgressBar->setObjectName(QStringLiteral("cugProgressBar"));
    // The bar starts after the 60-pixel label plus a 4-pixel gap.
    cugProgressBar->setGeometry(area.x() + 64, bar, area.width() - 64, 16);
    cugProgressBar->setRange(0, 100);
    cugProgressBar->setValue(0);
    cugProgressBar->setTextVisible(false);

    const int line = bar + 24;
    NewLabel(this, "Label2", QStringLiteral("百分比:"), QRect(area.x(), line, 52, 18));
    lblPercent = NewLabel(this, "lblPercent", QStringLiteral("0%"), QRect(area.x() + 52, line, 40, 18));
    lblPercent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The elapsed-time caption and value share the last 128 pixels of the area, 64 each.
    NewLabel(this, "Label3", QStringLiteral("已用时间:"), QRect(area.right() - 128, line, 64, 18));
    lblTime = NewLabel(this, "lblTime", QStringLiteral("00:00:00"), QRect(area.right() - 64, line, 65, 18));
    lblTime->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    // Ticks once a second. The controller updates the elapsed time on each tick.
    Timer->setInterval(1000);
    QObject::connect(Timer, &QTimer::timeout, this, [this] { mController.TimerTimer(); });

    btnPrior->setEnabled(false);
    btnFinish->setEnabled(false);
}

void TfrmCreatingProgress::AddStatusLine(int image, const std::string& stamp, const std::string& text)
{
    // Rows are only ever appended at the end.
    const int row = lvStatusMessage->rowCount();
    lvStatusMessage->insertRow(row);
    auto* stampItem = new QTableWidgetItem(ilImageList[static_cast<size_t>(image)], QString::fromStdString(stamp));
    lvStatusMessage->setItem(row, 0, stampItem);
    lvStatusMessage->setItem(row, 1, new QTableWidgetItem(QString::fromStdString(text)));
    // Scrolls so the newest line is always visible.
    lvStatusMessage->scrollToItem(stampItem);
}

void TfrmCreatingProgress::ShowPercent(uint32_t percent, const std::string& text)
{
    // The controller supplies a value within the bar's range of 0 to 100, and the percent text is
    // formatted by the caller.
    cugProgressBar->setValue(static_cast<int>(percent));
    lblPercent->setText(QString::fromStdString(text));
}

void TfrmCreatingProgress::ShowElapsed(const std::string& text)
{
    lblTime->setText(QString::fromStdString(text));
}

void TfrmCreatingProgress::EnableButtons(bool prior, bool finish, bool cancel)
{
    btnPrior->setEnabled(prior);
    btnFinish->setEnabled(finish);
    btnCancel->setEnabled(cancel);
}

void TfrmCreatingProgress::RunTimer(bool on)
{
    if (on)
        Timer->start();
    else
        Timer->stop();
}

void TfrmCreatingProgress::RepaintNow()
{
    // repaint() paints at once rather than scheduling a paint, so the page updates even while the
    // event loop is busy.
    repaint();
}

} // namespace Qvt
