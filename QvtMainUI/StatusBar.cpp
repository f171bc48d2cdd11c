/*
 * Builds the main form's five-panel status bar from a fixed design table, and keeps each panel's
 * frame, text label and last set width. The constructor lays the panels in one row across the bar,
 * puts a 16-pixel picture before the text where the table names one, and sizes each panel through
 * SetPanelWidth; only panel 0 stretches. StatusTextPanelWidth derives panel 0's share from the
 * stored widths.
 */
#include "QvtMainUI/StatusBar.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>

#include <algorithm>
#include <numeric>

#include "QvtMainUI/MainImageList.h"

namespace Qvt {
namespace {

struct SPanelDesign {
    int image; // -1: none
    int width; // 0: the rest of the bar
};

// Indexed by panel number: the constructor reads entry i for panel i, so the table must keep
// exactly kStatusPanelCount rows in panel order.
constexpr SPanelDesign kPanels[kStatusPanelCount] = {
    {-1, 0},
    {kImageHardDisks, 54},
    {kImageCdroms, 54},
    {kImageOtherDrives, 54},
    {kImageImageCount, 64},
};

} // namespace

int StatusTextPanelWidth(int barWidth, const std::array<int, kStatusPanelCount>& panelWidths)
{
    // Starts after panel 0. With widths 54, 54, 54 and 64 the other panels take 226, so a
    // 500-pixel bar leaves 274 and a 200-pixel bar leaves 0 rather than -26.
    const int others = std::accumulate(panelWidths.begin() + 1, panelWidths.end(), 0);
    return std::max(0, barWidth - others);
}

TStatusBar::TStatusBar(QWidget* parent, const QList<QIcon>& images) : QStatusBar(parent)
{
    setObjectName(QStringLiteral("sbStatusBar"));
    setSizeGripEnabled(false);
    // The panels sit side by side in one row of the bar's whole width.
    auto* row = new QWidget(this);
    auto* panels = new QHBoxLayout(row);
    panels->setContentsMargins(0, 0, 0, 0);
    panels->setSpacing(0);
    addWidget(row, 1);
    for (int i = 0; i < kStatusPanelCount; ++i) {
        auto* panel = new QFrame(row);
        panel->setObjectName(QStringLiteral("sbPanel%1").arg(i));
        panel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        auto* layout = new QHBoxLayout(panel);
        layout->setContentsMargins(3, 0, 3, 0);
        layout->setSpacing(3);
        if (kPanels[i].image >= 0) {
            auto* picture = new QLabel(panel);
            picture->setPixmap(images.value(kPanels[i].image).pixmap(16, 16));
            layout->addWidget(picture);
        }
        mTexts[i] = new QLabel(panel);
        mTexts[i]->setObjectName(QStringLiteral("sbPanelText%1").arg(i));
        layout->addWidget(mTexts[i], 1);
        mPanels[i] = panel;
        panels->addWidget(panel, i == 0 ? 1 : 0);
        SetPanelWidth(i, kPanels[i].width);
    }
}

QString TStatusBar::PanelText(int panel) const
{
    return mTexts[panel]->text();
}

void TStatusBar::SetPanelText(int panel, const QString& text)
{
    mTexts[panel]->setText(text);
}

void TStatusBar::SetPanelWidth(int panel, int width)
{
    mWidths[panel] = width;
    // The text panel gives way where the bar's own margins take a few pixels.
    if (panel == 0)
        mPanels[panel]->setMaximumWidth(width);
    else
        mPanels[panel]->setFixedWidth(width);
}

} // namespace Qvt
