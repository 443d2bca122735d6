#include "gui/controls/PrinterGlyphStrip.h"

#include "gui/controls/NButtonTypes.h"

#include <QPainter>

#include <algorithm>

namespace {

struct PrinterColours {
    QColor outline;
    QColor paper;
    QColor body;
    QColor lamp;
};

// One printer in the square of `side` pixels at `origin`: a sheet going in at the top, the
// body, and a printed sheet coming out at the bottom, leaving the last row and column free so
// a copy one pixel right and down still fits. No antialiasing, so every colour stays exact
// (the disabled image is recoloured by exact colour).
void PaintPrinter(QPainter& painter, QPoint origin, int side, const PrinterColours& colours) {
    const double unit = side / 16.0;
    auto box = [&](double left, double top, double width, double height) {
        return QRect(origin.x() + static_cast<int>(left * unit), origin.y() + static_cast<int>(top * unit),
                     std::max(1, static_cast<int>(width * unit)),
                     std::max(1, static_cast<int>(height * unit)));
    };
    auto line = [&](double left, double top, double width) {
        const QRect r = box(left, top, width, 1);
        painter.drawLine(r.topLeft(), r.topRight());
    };
    painter.setPen(colours.outline);

    painter.setBrush(colours.paper);
    painter.drawRect(box(4, 0, 6, 5));

    painter.setBrush(colours.body);
    painter.drawRect(box(0, 4, 14, 6));
    painter.fillRect(box(11, 6, 2, 1), colours.lamp);

    painter.setBrush(colours.paper);
    painter.drawRect(box(2, 8, 10, 6));
    line(4, 10, 6);
    line(4, 12, 4);
}

} // namespace

QImage MakePrinterGlyphStrip(int side) {
    QImage strip(side * MaxNumGlyphs, side, QImage::Format_ARGB32);
    strip.fill(Qt::transparent);
    QPainter painter(&strip);
    painter.setRenderHint(QPainter::Antialiasing, false);

    const PrinterColours normal{QColor(40, 40, 40), QColor(250, 250, 250), QColor(176, 176, 184),
                                QColor(0, 160, 0)};
    const PrinterColours hot{QColor(0, 60, 150), QColor(255, 255, 240), QColor(150, 190, 235),
                             QColor(0, 200, 0)};
    // Disabled: white for what lights up, grey for the lines; the button maps both to its own
    // light and dark colours. The white copy sits one pixel right and down, as an engraving.
    const PrinterColours disabledLight{QColor(255, 255, 255), QColor(255, 255, 255), QColor(255, 255, 255),
                                       QColor(255, 255, 255)};
    const PrinterColours disabledDark{QColor(128, 128, 128), Qt::transparent, Qt::transparent,
                                      QColor(128, 128, 128)};

    PaintPrinter(painter, {0 * side, 0}, side, normal);
    PaintPrinter(painter, {1 * side + 1, 1}, side, disabledLight);
    PaintPrinter(painter, {1 * side, 0}, side, disabledDark);
    PaintPrinter(painter, {2 * side, 0}, side, normal);
    PaintPrinter(painter, {3 * side, 0}, side, normal);
    PaintPrinter(painter, {4 * side, 0}, side, hot);
    return strip;
}
