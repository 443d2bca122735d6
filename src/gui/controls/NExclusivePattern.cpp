/*
 * Builds an 8 by 8 checker on first demand and shares it among its current holders.
 */
#include "gui/controls/NExclusivePattern.h"

#include <QImage>

namespace {

// Weak, so this reference keeps nothing alive: once the last holder is gone, lock() yields null
// and the next request builds a new bitmap.
std::weak_ptr<const QBitmap>& SharedPattern() {
    static std::weak_ptr<const QBitmap> pattern;
    return pattern;
}

QBitmap MakeChecker() {
    constexpr int side = 8;
    QImage image(side, side, QImage::Format_MonoLSB);
    image.setColor(0, qRgb(255, 255, 255));
    image.setColor(1, qRgb(0, 0, 0));
    // Neighbours alternate, and the even side lets repeated tiles join without a seam.
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            image.setPixel(x, y, (x + y) % 2);
    return QBitmap::fromImage(image);
}

} // namespace

std::shared_ptr<const QBitmap> AcquireExclusivePattern() {
    std::shared_ptr<const QBitmap> pattern = SharedPattern().lock();
    if (!pattern) {
        pattern = std::make_shared<const QBitmap>(MakeChecker());
        SharedPattern() = pattern;
    }
    return pattern;
}
