/*
 * Draws small pictures with QPainter and puts them in the top panel of a dialog. SetUpTopPanel
 * whitens the panel and gets its pixmap from PaintPanelPicture, which picks the drawing function
 * by enum value. The drawing functions use fixed coordinates within a 64 by 64 square, and later
 * shapes cover earlier ones, so the order of the calls matters.
 */
#include "gui/dialogs/TopPanel.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPolygonF>
#include <QWidget>

namespace {

constexpr int PictureSize = 64;

// Draws a cylinder that fills `box`: the body, then the rings, then the lid, which hides the open
// upper edge of the body. The caps are a quarter of the height, so a box 42 high gets caps of
// 10.5.
void PaintDatabase(QPainter& painter, const QRectF& box) {
    const qreal capHeight = box.height() / 4;
    const QColor body(70, 110, 170);
    const QColor top(120, 160, 215);
    painter.setPen(QPen(QColor(30, 50, 90), 1.2));
    QPainterPath side;
    side.moveTo(box.left(), box.top() + capHeight / 2);
    side.lineTo(box.left(), box.bottom() - capHeight / 2);
    // Angles run counter-clockwise from three o'clock, so 180 degrees from 180 follows the lower
    // edge from left to right.
    side.arcTo(QRectF(box.left(), box.bottom() - capHeight, box.width(), capHeight), 180, 180);
    side.lineTo(box.right(), box.top() + capHeight / 2);
    painter.setBrush(body);
    painter.drawPath(side);
    // Two rings mark the stacked disks of the classic database symbol.
    painter.setBrush(Qt::NoBrush);
    for (int ring = 1; ring <= 2; ++ring) {
        // In a box 42 high starting at 4, the rings start at 14.5 and 25, dividing the 31.5
        // between the caps' tops into thirds.
        const qreal y = box.top() + ring * (box.height() - capHeight) / 3;
        // drawArc counts in sixteenths of a degree, unlike arcTo above, hence the factor 16.
        painter.drawArc(QRectF(box.left(), y, box.width(), capHeight), 180 * 16, 180 * 16);
    }
    painter.setBrush(top);
    painter.drawEllipse(QRectF(box.left(), box.top(), box.width(), capHeight));
}

void PaintBackup(QPainter& painter) {
    PaintDatabase(painter, QRectF(2, 4, 30, 42));

    // The removable drive the copy goes to.
    painter.setPen(QPen(QColor(60, 60, 60), 1.2));
    painter.setBrush(QColor(200, 200, 200));
    painter.drawRoundedRect(QRectF(34, 44, 28, 16), 3, 3);
    painter.setBrush(QColor(40, 170, 60));
    painter.drawEllipse(QRectF(55, 54, 4, 4));

    // Arrow from the database down to the drive.
    painter.setPen(QPen(QColor(20, 120, 40), 1));
    painter.setBrush(QColor(40, 170, 60));
    painter.drawPolygon(QPolygonF({{44, 8}, {52, 8}, {52, 28}, {59, 28}, {48, 41}, {37, 28}, {44, 28}}));
}

void PaintCalendar(QPainter& painter) {
    const QRectF page(4, 8, 44, 44);
    painter.setPen(QPen(QColor(60, 60, 60), 1.2));
    painter.setBrush(Qt::white);
    painter.drawRect(page);
    painter.setBrush(QColor(200, 30, 30));
    painter.drawRect(QRectF(page.left(), page.top(), page.width(), 10));
    painter.setBrush(QColor(90, 90, 90));
    painter.drawRect(QRectF(14, 4, 3, 8));
    painter.drawRect(QRectF(35, 4, 3, 8));

    // Days already gone are crossed out.
    painter.setPen(QPen(QColor(150, 150, 150), 1));
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 5; ++column) {
            // The last cell ends at x 46 and y 48, within the page's edges at 48 and 52.
            const QRectF day(8 + column * 8, 22 + row * 7, 6, 5);
            painter.drawRect(day);
            if (row < 3) {
                painter.drawLine(day.topLeft(), day.bottomRight());
            }
        }
    }

    // The clock over the corner of the page.
    const QRectF clock(32, 32, 28, 28);
    painter.setPen(QPen(QColor(30, 50, 90), 2));
    painter.setBrush(QColor(255, 230, 120));
    painter.drawEllipse(clock);
    // y grows downwards, so -9 points this hand straight up.
    painter.drawLine(clock.center(), clock.center() + QPointF(0, -9));
    painter.drawLine(clock.center(), clock.center() + QPointF(7, 3));
}

void PaintLockedFile(QPainter& painter) {
    // The document, with its corner folded and a few lines of text.
    painter.setPen(QPen(QColor(60, 60, 60), 1.2));
    painter.setBrush(Qt::white);
    painter.drawPolygon(QPolygonF({{6, 4}, {34, 4}, {44, 14}, {44, 58}, {6, 58}}));
    painter.setBrush(QColor(220, 220, 220));
    painter.drawPolygon(QPolygonF({{34, 4}, {34, 14}, {44, 14}}));
    painter.setPen(QPen(QColor(150, 150, 150), 1.5));
    for (int line = 0; line < 5; ++line) {
        // Odd lines stop at x 30 instead of 38, which gives the text a ragged edge.
        painter.drawLine(QPointF(12, 22 + line * 6), QPointF(38 - (line % 2) * 8, 22 + line * 6));
    }

    // The padlock over the lower corner.
    painter.setPen(QPen(QColor(120, 90, 10), 4, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    // The upper half of an ellipse centred at y 36, where the two straight legs take over. The
    // padlock's body starts at 38 and must be drawn afterwards to cover their ends.
    painter.drawArc(QRectF(36, 26, 18, 20), 0, 180 * 16);
    painter.drawLine(QPointF(36, 36), QPointF(36, 40));
    painter.drawLine(QPointF(54, 36), QPointF(54, 40));
    painter.setPen(QPen(QColor(120, 90, 10), 1.2));
    painter.setBrush(QColor(230, 180, 40));
    painter.drawRoundedRect(QRectF(30, 38, 30, 22), 3, 3);
    painter.setBrush(QColor(90, 60, 0));
    painter.drawEllipse(QRectF(42, 44, 6, 6));
    painter.drawRect(QRectF(44, 48, 2, 7));
}

} // namespace

QPixmap PaintPanelPicture(PanelPicture picture) {
    QPixmap pixmap(PictureSize, PictureSize);
    // A new QPixmap has undefined content, so it is cleared before anything is drawn.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    switch (picture) {
    case PanelPicture::Backup:
        PaintBackup(painter);
        break;
    case PanelPicture::Calendar:
        PaintCalendar(painter);
        break;
    case PanelPicture::LockedFile:
        PaintLockedFile(painter);
        break;
    }
    return pixmap;
}

void SetUpTopPanel(QWidget* panel, QLabel* image, PanelPicture picture) {
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, Qt::white);
    panel->setPalette(palette);
    // A child widget does not normally fill its own background, so the white would not show
    // without this.
    panel->setAutoFillBackground(true);
    image->setPixmap(PaintPanelPicture(picture));
}
