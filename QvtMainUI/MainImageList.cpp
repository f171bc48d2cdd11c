/*
 * Draws the console's icons with QPainter instead of loading them from files. Drawings holds one
 * lambda per EMainImage index in a function-local static that is built on first use. Each lambda
 * draws in its own 16 x 16 space using the shared colours and shape helpers. Render scales that
 * space onto a transparent pixmap of the requested size. MakeMainImageList renders every drawing
 * at 16 and 32 pixels into one QIcon, so Qt can pick the nearer size. The array's order is the
 * list's order, so moving an entry changes which picture an index shows.
 */
#include "QvtMainUI/MainImageList.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <array>
#include <cmath>
#include <functional>

namespace Qvt {
namespace {

// Every picture is drawn in a 16 x 16 space of its own; a few shapes recur.
using Drawing = std::function<void(QPainter&)>;

// Shared colours. kOutline is the pen colour that Outline sets for the edges of most shapes.
const QColor kOutline(60, 64, 72);
const QColor kSteel(170, 178, 190);
const QColor kSteelLight(222, 228, 236);
const QColor kGold(222, 170, 40);
const QColor kPaper(252, 252, 248);
const QColor kBlue(52, 110, 200);
const QColor kGreen(46, 150, 70);
const QColor kRed(205, 45, 40);

// A vertical gradient from `top` at y0 to `bottom` at y1, in drawing units, so it scales with the
// painter. The defaults span the whole 16-unit height.
QLinearGradient Shade(QColor top, QColor bottom, qreal y0 = 0, qreal y1 = 16)
{
    QLinearGradient gradient(0, y0, 0, y1);
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    return gradient;
}

void Outline(QPainter& p, qreal width = 0.8)
{
    p.setPen(QPen(kOutline, width));
}

// A drive's box with its light.
void DriveBox(QPainter& p, QRectF box, QColor light)
{
    // The body is shaded over the box's own height. The light is a dot of radius 1, placed 2.2 in
    // from the right edge and 2 up from the bottom.
    Outline(p);
    p.setBrush(Shade(kSteelLight, kSteel, box.top(), box.bottom()));
    p.drawRoundedRect(box, 1.5, 1.5);
    p.setPen(Qt::NoPen);
    p.setBrush(light);
    p.drawEllipse(QPointF(box.right() - 2.2, box.bottom() - 2), 1, 1);
}

void Disc(QPainter& p, QPointF centre, qreal radius)
{
    // The conical gradient starts at 30 degrees. Its first and last stops are the same colour, so
    // there is no seam where it wraps around.
    QConicalGradient sheen(centre, 30);
    sheen.setColorAt(0.0, QColor(235, 238, 245));
    sheen.setColorAt(0.25, QColor(170, 200, 235));
    sheen.setColorAt(0.5, QColor(240, 225, 240));
    sheen.setColorAt(0.75, QColor(190, 230, 200));
    sheen.setColorAt(1.0, QColor(235, 238, 245));
    Outline(p);
    p.setBrush(sheen);
    p.drawEllipse(centre, radius, radius);
    // The hub is 0.28 of the radius and is painted white over the sheen.
    p.setBrush(Qt::white);
    p.drawEllipse(centre, radius * 0.28, radius * 0.28);
}

// A sheet with a folded corner and a few lines of text.
void Document(QPainter& p, QRectF sheet, int lines = 3)
{
    // The outline runs clockwise and cuts the top-right corner 3 units each way to make the fold.
    QPainterPath path;
    path.moveTo(sheet.topLeft());
    path.lineTo(sheet.right() - 3, sheet.top());
    path.lineTo(sheet.right(), sheet.top() + 3);
    path.lineTo(sheet.bottomRight());
    path.lineTo(sheet.bottomLeft());
    path.closeSubpath();
    Outline(p);
    p.setBrush(kPaper);
    p.drawPath(path);
    p.setPen(QPen(QColor(150, 160, 175), 0.8));
    // Text lines start 4 below the top, 2.5 apart, and a line is skipped if it would fall within 1
    // of the bottom. For example, QRectF(2,1,11,14) with 4 lines draws at y = 5, 7.5, 10 and 12.5,
    // all below 14. With 0 lines nothing is drawn.
    for (int i = 0; i < lines; ++i) {
        const qreal y = sheet.top() + 4 + i * 2.5;
        if (y < sheet.bottom() - 1)
            p.drawLine(QPointF(sheet.left() + 2, y), QPointF(sheet.right() - 2, y));
    }
}

void Padlock(QPainter& p, QPointF at)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kOutline, 1.2));
    // The shackle is the top half of an ellipse. drawArc takes angles in sixteenths of a degree,
    // so 0 to 180*16 is the upper half.
    p.drawArc(QRectF(at.x() + 1.2, at.y(), 4.6, 5), 0, 180 * 16);
    Outline(p);
    p.setBrush(Shade(QColor(250, 215, 90), kGold, at.y() + 2.5, at.y() + 8));
    // The 7 x 5.5 body starts 2.5 below `at` and covers the shackle's open ends.
    p.drawRoundedRect(QRectF(at.x(), at.y() + 2.5, 7, 5.5), 1, 1);
}

// The default centre and radius fill the 16-unit grid, leaving a margin of about 1.2.
void Circle(QPainter& p, QColor colour, QPointF centre = {8, 8}, qreal radius = 6.8)
{
    Outline(p);
    p.setBrush(Shade(colour.lighter(140), colour));
    p.drawEllipse(centre, radius, radius);
}

void Glyph(QPainter& p, const QString& text, QRectF box, QColor colour = Qt::white, int pixels = 10)
{
    // A 10 px font in drawing units, so it scales with the painter to 20 px at 32 pixels.
    QFont font;
    font.setPixelSize(pixels);
    font.setBold(true);
    p.setFont(font);
    p.setPen(colour);
    p.drawText(box, Qt::AlignCenter, text);
}

// An arrow from `from` to `to` with a head at `to`.
void Arrow(QPainter& p, QPointF from, QPointF to, QColor colour)
{
    p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(from, to);
    // The reversed line starts at the tip and points back along the shaft. Each barb is a copy
    // shortened to 3.5 units and turned 40 degrees to either side.
    const QLineF shaft(to, from);
    QLineF left = shaft, right = shaft;
    left.setLength(3.5);
    right.setLength(3.5);
    left.setAngle(shaft.angle() + 40);
    right.setAngle(shaft.angle() - 40);
    p.drawLine(left);
    p.drawLine(right);
}

void Plus(QPainter& p, QPointF centre, qreal arm, QColor colour)
{
    // A flat cap makes each arm end squarely at centre ± arm.
    p.setPen(QPen(colour, 2.4, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(centre - QPointF(arm, 0), centre + QPointF(arm, 0));
    p.drawLine(centre - QPointF(0, arm), centre + QPointF(0, arm));
}

void Cross(QPainter& p, QPointF centre, qreal arm, QColor colour)
{
    p.setPen(QPen(colour, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(centre + QPointF(-arm, -arm), centre + QPointF(arm, arm));
    p.drawLine(centre + QPointF(-arm, arm), centre + QPointF(arm, -arm));
}

void Folder(QPainter& p, QRectF box)
{
    Outline(p);
    p.setBrush(QColor(240, 200, 90));
    // The tab is 45% of the width and 2.5 high. The body starts 2 units lower and covers the tab's
    // bottom 0.5.
    p.drawRect(QRectF(box.left(), box.top(), box.width() * 0.45, 2.5));
    p.setBrush(Shade(QColor(255, 225, 120), QColor(230, 180, 60), box.top(), box.bottom()));
    p.drawRect(QRectF(box.left(), box.top() + 2, box.width(), box.height() - 2));
}

void Safe(QPainter& p, QColor body)
{
    Outline(p);
    p.setBrush(Shade(body.lighter(130), body));
    // The body with a round dial. The line from the dial's top to its centre is the handle, and
    // the two short lines at x = 4 and 12 below the body are its feet.
    p.drawRoundedRect(QRectF(1.5, 1.5, 13, 12.5), 1.5, 1.5);
    p.setBrush(kSteelLight);
    p.drawEllipse(QPointF(8, 7.8), 3.6, 3.6);
    p.setPen(QPen(kOutline, 1));
    p.drawLine(QPointF(8, 5.2), QPointF(8, 7.8));
    p.drawLine(QPointF(4, 14), QPointF(4, 15));
    p.drawLine(QPointF(12, 14), QPointF(12, 15));
}

void RefreshArrows(QPainter& p)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kGreen, 2, Qt::SolidLine, Qt::RoundCap));
    // Two 150-degree arcs cover 30 to 180 and 210 to 360 degrees. That leaves gaps at 0 to 30 and
    // 180 to 210, where the two arrowheads are drawn.
    p.drawArc(QRectF(3, 3, 10, 10), 30 * 16, 150 * 16);
    p.drawArc(QRectF(3, 3, 10, 10), 210 * 16, 150 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(kGreen);
    p.drawPolygon(QPolygonF({QPointF(12.5, 2), QPointF(14.5, 6.5), QPointF(10, 6)}));
    p.drawPolygon(QPolygonF({QPointF(3.5, 14), QPointF(1.5, 9.5), QPointF(6, 10)}));
}

void Gear(QPainter& p, QPointF centre, qreal radius, QColor colour)
{
    // Eight bars, each spanning the full diameter, rotated in 22.5-degree steps through 180
    // degrees, give 16 tooth ends. simplified() merges the overlapping bars into one outline, so
    // the crossings inside are not stroked.
    QPainterPath teeth;
    for (int i = 0; i < 8; ++i) {
        QPainterPath tooth;
        tooth.addRect(QRectF(-1.3, -radius, 2.6, radius * 2));
        teeth.addPath(QTransform().translate(centre.x(), centre.y()).rotate(i * 22.5).map(tooth));
    }
    Outline(p);
    p.setBrush(colour);
    p.drawPath(teeth.simplified());
    p.drawEllipse(centre, radius * 0.72, radius * 0.72);
    p.setBrush(Qt::white);
    p.drawEllipse(centre, radius * 0.3, radius * 0.3);
}

void ListSheet(QPainter& p, QRectF sheet)
{
    Outline(p);
    p.setBrush(kPaper);
    p.drawRect(sheet);
    for (int i = 0; i < 3; ++i) {
        // Three rows 3 units apart, starting 2.5 below the top. Each row has a blue square bullet
        // and a grey line. The pen and brush are reset on every row because each row switches
        // between the two.
        const qreal y = sheet.top() + 2.5 + i * 3;
        p.setPen(Qt::NoPen);
        p.setBrush(kBlue);
        p.drawRect(QRectF(sheet.left() + 1.5, y - 0.8, 1.6, 1.6));
        p.setPen(QPen(QColor(150, 160, 175), 0.8));
        p.drawLine(QPointF(sheet.left() + 4, y), QPointF(sheet.right() - 1.5, y));
    }
}

void Window(QPainter& p, QRectF frame)
{
    Outline(p);
    p.setBrush(Qt::white);
    p.drawRect(frame);
    // A 3-unit blue title bar across the top of the frame.
    p.setBrush(Shade(kBlue.lighter(130), kBlue, frame.top(), frame.top() + 3));
    p.drawRect(QRectF(frame.left(), frame.top(), frame.width(), 3));
}

void Eject(QPainter& p, QColor colour)
{
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // A triangle over a bar, both filled with no outline.
    p.drawPolygon(QPolygonF({QPointF(8, 2.5), QPointF(14, 9), QPointF(2, 9)}));
    p.drawRect(QRectF(2, 11, 12, 2.5));
}

// Entries are in EMainImage order, and each comment gives its index. The array's size is
// kMainImageCount, so an index left without a lambda would hold an empty std::function.
const std::array<Drawing, kMainImageCount>& Drawings()
{
    static const std::array<Drawing, kMainImageCount> drawings = {
        // 0 the product: a gold safe
        [](QPainter& p) { Safe(p, kGold); },
        // 1 hard-disk units
        [](QPainter& p) {
            DriveBox(p, QRectF(1, 4.5, 14, 7.5), kGreen);
            p.setPen(QPen(kOutline, 0.8));
            p.drawLine(QPointF(3, 8), QPointF(10, 8));
        },
        // 2 CD-ROM units
        [](QPainter& p) { Disc(p, {8, 8}, 6.8); },
        // 3 other CD-ROM drives: a drive with its tray out
        [](QPainter& p) {
            DriveBox(p, QRectF(1, 6, 14, 7), kGreen);
            p.setPen(QPen(kOutline, 0.8));
            p.drawLine(QPointF(3, 9), QPointF(11, 9));
            // The disc is drawn after the box and overlaps its top edge at y = 6 (it spans y 0.7
            // to 8.3), which shows it as the tray sticking out.
            Disc(p, {8, 4.5}, 3.8);
        },
        // 4 an image that cannot be read
        [](QPainter& p) {
            Document(p, QRectF(3, 1, 10, 14));
            Cross(p, {9.5, 10.5}, 3, kRed);
        },
        // 5 file disk with a cipher
        [](QPainter& p) {
            Document(p, QRectF(2, 1, 10, 14), 2);
            DriveBox(p, QRectF(3.5, 8, 9, 5), kGreen);
            // The padlock is drawn last so that it sits over the right side of the drive box.
            Padlock(p, {8.5, 7.5});
        },
        // 6 file disk
        [](QPainter& p) {
            Document(p, QRectF(2, 1, 10, 14), 2);
            DriveBox(p, QRectF(3.5, 8, 9, 5), kGreen);
        },
        // 7 CD image with a cipher
        [](QPainter& p) {
            Disc(p, {7, 8}, 6.3);
            Padlock(p, {8.5, 7.5});
        },
        // 8 CD image
        [](QPainter& p) {
            Document(p, QRectF(6, 1, 9, 13), 2);
            Disc(p, {6.5, 9.5}, 5.5);
        },
        // 9 remove from the list
        [](QPainter& p) {
            ListSheet(p, QRectF(1.5, 1.5, 10, 12));
            Cross(p, {11.5, 11.5}, 2.8, kRed);
        },
        // 10 exit: a door and the way out
        [](QPainter& p) {
            Outline(p);
            p.setBrush(Shade(QColor(190, 140, 90), QColor(140, 95, 55)));
            p.drawRect(QRectF(2, 1.5, 7, 13));
            // The arrow starts inside the door and runs out past its right edge to x = 14.5.
            Arrow(p, {7, 8}, {14.5, 8}, kGreen);
        },
        // 11 refresh
        [](QPainter& p) { RefreshArrows(p); },
        // 12 search and rescan: a magnifier
        [](QPainter& p) {
            // The handle is drawn first so that the lens, whose fill is slightly transparent
            // (alpha 220), covers its inner end.
            p.setPen(QPen(kOutline, 2.4, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(10, 10), QPointF(14.5, 14.5));
            Outline(p);
            p.setBrush(QColor(200, 225, 250, 220));
            p.drawEllipse(QPointF(6.5, 6.5), 5, 5);
        },
        // 13 browse, Explorer
        [](QPainter& p) { Folder(p, QRectF(1, 3, 14, 11)); },
        // 14 properties and the device count
        [](QPainter& p) {
            Document(p, QRectF(2, 1, 11, 14), 4);
            p.setPen(QPen(kBlue, 1.6, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(4, 13), QPointF(11, 13));
        },
        // 15 options
        [](QPainter& p) { Gear(p, {8, 8}, 6.5, kSteel); },
        // 16 About
        [](QPainter& p) {
            Circle(p, kBlue);
            Glyph(p, QStringLiteral("i"), QRectF(0, 0, 16, 16));
        },
        // 17 help
        [](QPainter& p) {
            Circle(p, kBlue);
            Glyph(p, QStringLiteral("?"), QRectF(0, 0, 16, 16));
        },
        // 18 the home page and the detailed list: a globe
        [](QPainter& p) {
            Circle(p, QColor(60, 150, 210));
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(Qt::white, 0.8));
            p.drawEllipse(QPointF(8, 8), 3, 6.8);
            p.drawLine(QPointF(1.2, 8), QPointF(14.8, 8));
            p.drawLine(QPointF(8, 1.2), QPointF(8, 14.8));
        },
        // 19 load the tray
        [](QPainter& p) {
            DriveBox(p, QRectF(1, 9, 14, 6), kGreen);
            Arrow(p, {8, 1}, {8, 7.5}, kBlue);
        },
        // 20 eject the tray
        [](QPainter& p) { Eject(p, kBlue); },
        // 21 show the window
        [](QPainter& p) { Window(p, QRectF(1.5, 2.5, 13, 11)); },
        // 22 unmount
        [](QPainter& p) {
            DriveBox(p, QRectF(1, 6, 12, 7), kGreen);
            Arrow(p, {10, 9}, {15, 3}, kRed);
        },
        // 23 repair: the doctor's cross
        [](QPainter& p) {
            Outline(p);
            p.setBrush(Qt::white);
            p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 2, 2);
            Plus(p, {8, 8}, 4.5, kRed);
        },
        // 24 wipe: a sheet cut into strips
        [](QPainter& p) {
            Document(p, QRectF(3, 1, 10, 8), 1);
            p.setPen(QPen(kOutline, 0.8));
            for (qreal x = 4; x <= 12; x += 2)
                p.drawLine(QPointF(x, 10), QPointF(x + (static_cast<int>(x) % 4 == 0 ? -1 : 1), 15));
            p.setBrush(kSteel);
            p.drawRect(QRectF(1, 8.5, 14, 2));
        },
        // 25 import a list
        [](QPainter& p) {
            ListSheet(p, QRectF(5, 2, 10, 12));
            Arrow(p, {0.5, 8}, {6.5, 8}, kGreen);
        },
        // 26 export a list
        [](QPainter& p) {
            ListSheet(p, QRectF(1, 2, 10, 12));
            Arrow(p, {9, 8}, {15, 8}, kGreen);
        },
        // 27 new image, the image builder
        [](QPainter& p) {
            Disc(p, {7, 9}, 6);
            QPolygonF star;
            for (int i = 0; i < 10; ++i) {
                const qreal radius = i % 2 == 0 ? 3.6 : 1.5;
                // Ten points alternate between radius 3.6 and 1.5, 36 degrees (π/5) apart, around
                // (12, 4). Point 0 is straight up at (12, 0.4).
                star << QPointF(12 + radius * std::sin(i * M_PI / 5), 4 - radius * std::cos(i * M_PI / 5));
            }
            Outline(p, 0.6);
            p.setBrush(QColor(255, 220, 40));
            p.drawPolygon(star);
        },
        // 28 add an image
        [](QPainter& p) {
            Document(p, QRectF(2, 1, 10, 13), 3);
            Plus(p, {11.5, 11.5}, 3.2, kGreen);
        },
        // 29 the number of images
        [](QPainter& p) {
            // Three sheets are drawn back to front, each 1.5 further down and left than the last.
            // Only the front sheet gets text lines.
            Document(p, QRectF(5, 1, 9, 11), 0);
            Document(p, QRectF(3.5, 2.5, 9, 11), 0);
            Document(p, QRectF(2, 4, 9, 11), 3);
        },
        // 30 memory disk: a memory module
        [](QPainter& p) {
            Outline(p);
            p.setBrush(QColor(40, 130, 70));
            p.drawRect(QRectF(1, 4, 14, 8));
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(30, 30, 35));
            // Chips at x = 2.5, 5.9, 9.3 and 12.7. Below them, 9 gold pins run from x = 2 to 14 in
            // steps of 1.5.
            for (qreal x = 2.5; x < 14; x += 3.4)
                p.drawRect(QRectF(x, 5.5, 2.4, 4));
            p.setBrush(kGold);
            for (qreal x = 2; x < 14.5; x += 1.5)
                p.drawRect(QRectF(x, 12, 0.9, 2));
        },
        // 31 CD image from files
        [](QPainter& p) {
            Folder(p, QRectF(1, 1, 10, 8));
            Disc(p, {10, 10.5}, 5);
        },
    };
    return drawings;
}

QPixmap Render(const Drawing& draw, int pixels)
{
    // The transparent fill keeps everything outside the shapes clear. The scale maps 16 units to
    // the target size, for example 32 / 16 = 2.
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(pixels / 16.0, pixels / 16.0);
    draw(painter);
    return pixmap;
}

} // namespace

QList<QIcon> MakeMainImageList()
{
    QList<QIcon> images;
    for (const Drawing& draw : Drawings()) {
        QIcon icon;
        // One icon carries both sizes, and Qt picks the one nearer to the size it needs.
        icon.addPixmap(Render(draw, 16));
        icon.addPixmap(Render(draw, 32));
        images.append(icon);
    }
    return images;
}

} // namespace Qvt
