#include "gui/controls/PrintLink.h"
#include "gui/controls/PrinterGlyphStrip.h"
#include "gui/controls/TNSpeedButton.h"

#include <QCursor>
#include <QDir>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

// The disabled image is recoloured by exact colour, so it may hold nothing but white, grey
// and clear pixels; the others must differ from it and the hover image from the normal one.
TEST(PrinterGlyphStrip, HasFiveImagesWithARecolourableDisabledOne) {
    const QImage strip = MakePrinterGlyphStrip();
    ASSERT_EQ(strip.size(), QSize(80, 16));
    std::set<QRgb> disabledColours;
    bool hoverDiffers = false;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const QRgb pixel = strip.pixel(16 + x, y);
            if (qAlpha(pixel) != 0)
                disabledColours.insert(pixel);
            hoverDiffers = hoverDiffers || strip.pixel(x, y) != strip.pixel(64 + x, y);
        }
    }
    EXPECT_EQ(disabledColours, (std::set<QRgb>{qRgb(255, 255, 255), qRgb(128, 128, 128)}));
    EXPECT_TRUE(hoverDiffers);
}

// The print link on a white page, as normal, hovered, pressed and disabled, one under the
// other, written as nsbtnPrint.png into RINNOVO_SCREENSHOT_DIR for the screenshot job.
TEST(PrintLinkScreenshots, WritesOnePictureOfItsStates) {
    const char* folder = std::getenv("RINNOVO_SCREENSHOT_DIR");
    if (!folder || !*folder)
        GTEST_SKIP() << "RINNOVO_SCREENSHOT_DIR is not set";

    constexpr int width = 460, height = 28;
    QWidget page;
    QPalette palette = page.palette();
    palette.setColor(QPalette::Window, Qt::white);
    page.setPalette(palette);
    page.setAutoFillBackground(true);
    page.resize(width, 4 * height);
    TNSpeedButton* buttons[4];
    for (int i = 0; i < 4; ++i) {
        buttons[i] = new TNSpeedButton(&page);
        ConfigureAsPrintLink(*buttons[i]);
        buttons[i]->setGeometry(0, i * height, width, height);
    }
    QCursor::setPos(700, 500);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    ASSERT_EQ(buttons[0]->NumGlyphs(), 5);

    QTest::mouseMove(buttons[1], buttons[1]->rect().center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return buttons[1]->MouseOver(); }, 2000));
    QTest::mousePress(buttons[2], Qt::LeftButton);
    buttons[3]->setEnabled(false);

    const QString path = QDir(QString::fromLocal8Bit(folder)).filePath(QStringLiteral("nsbtnPrint.png"));
    ASSERT_TRUE(QDir().mkpath(QString::fromLocal8Bit(folder)));
    EXPECT_TRUE(page.grab().save(path, "PNG")) << path.toStdString();
    QTest::mouseRelease(buttons[2], Qt::LeftButton);
}
