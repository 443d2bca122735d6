/*
 * Paints a magnifying glass that moves to and fro over drawn documents. The timer advances a frame
 * counter and asks for a repaint, and paintEvent derives the position from that counter alone.
 */
#include "gui/SearchAnimation.h"

#include <QPainter>
#include <cmath>

namespace {
// At 60 ms a frame, one sweep there and back takes 1.92 seconds.
constexpr int kFrames = 32;
}

SearchAnimation::SearchAnimation(QWidget* parent) : QWidget(parent) {
    m_timer.setInterval(60);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_frame = (m_frame + 1) % kFrames;
        update();
    });
}

// Stopping keeps the frame, so the glass later goes on from where it stood.
void SearchAnimation::SetActive(bool active) {
    if (active)
        m_timer.start();
    else
        m_timer.stop();
}

void SearchAnimation::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A folder on the left, documents on the right, the glass sweeping between them.
    painter.setPen(QColor(150, 110, 20));
    painter.setBrush(QColor(250, 210, 90));
    painter.drawRect(QRectF(6, 18, 46, 32));
    painter.drawRect(QRectF(6, 12, 18, 8));
    painter.setPen(QColor(90, 90, 90));
    painter.setBrush(Qt::white);
    for (int i = 0; i < 4; ++i)
        painter.drawRect(QRectF(80 + i * 46, 14, 30, 38));
    double phase = static_cast<double>(m_frame) / kFrames;
    // Frame 0 gives x = 70, frame 16 gives width - 40, and the cosine slows the glass at both
    // ends.
    double x = 70 + (width() - 110) * (0.5 - 0.5 * std::cos(phase * 2 * M_PI));
    painter.setPen(QPen(QColor(40, 40, 40), 3));
    painter.setBrush(QColor(180, 220, 255, 140));
    painter.drawEllipse(QPointF(x, 26), 11, 11);
    painter.drawLine(QPointF(x + 8, 34), QPointF(x + 18, 46));
}
