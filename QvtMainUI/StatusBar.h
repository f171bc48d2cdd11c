// sbStatusBar: the main form's status bar of five panels. Panel 0 shows the
// status text (the busy messages) and takes what the others leave; panels 1
// to 3 show the numbers of virtual hard-disk units, virtual CD-ROM units and
// other CD-ROM drives, each beside its group's picture; panel 4 the number of
// known images.
#pragma once

#include <QList>
#include <QStatusBar>

#include <array>

class QIcon;
class QLabel;

namespace Qvt {

inline constexpr int kStatusPanelCount = 5;

// Panel 0's width for a bar of `barWidth` pixels: what panels 1 to 4 leave,
// never below 0.
int StatusTextPanelWidth(int barWidth, const std::array<int, kStatusPanelCount>& panelWidths);

class TStatusBar : public QStatusBar {
public:
    TStatusBar(QWidget* parent, const QList<QIcon>& images);

    QString PanelText(int panel) const;
    void SetPanelText(int panel, const QString& text);
    int PanelWidth(int panel) const { return mWidths[panel]; }
    void SetPanelWidth(int panel, int width);
    const std::array<int, kStatusPanelCount>& PanelWidths() const { return mWidths; }

private:
    std::array<QWidget*, kStatusPanelCount> mPanels{};
    std::array<QLabel*, kStatusPanelCount> mTexts{};
    std::array<int, kStatusPanelCount> mWidths{};
};

} // namespace Qvt
