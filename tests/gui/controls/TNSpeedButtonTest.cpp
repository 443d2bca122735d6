#include "gui/controls/TNSpeedButton.h"

#include <QCursor>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

namespace {

using S = TNButtonState;

// Colours no style would pick, so a pixel tells which one painted it.
const QColor Light(250, 240, 100);
const QColor Dark(60, 60, 140);
const QColor Face(200, 200, 200);
const QColor Background(30, 90, 30);
const QColor Text(10, 10, 10);

// One 16 x 16 slice per colour, in strip order.
QImage SolidStrip(const std::vector<QColor>& slices) {
    QImage strip(16 * static_cast<int>(slices.size()), 16, QImage::Format_ARGB32);
    for (int i = 0; i < static_cast<int>(slices.size()); ++i)
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                strip.setPixel(16 * i + x, y, slices[i].rgb());
    return strip;
}

// A shown window in the test colours; buttons go on it, and grabs of the window show what a
// transparent button lets through.
class SpeedButtonTest : public testing::Test {
protected:
    void SetUp() override {
        QPalette palette = window.palette();
        palette.setColor(QPalette::Light, Light);
        palette.setColor(QPalette::Dark, Dark);
        palette.setColor(QPalette::Button, Face);
        palette.setColor(QPalette::Window, Background);
        palette.setColor(QPalette::ButtonText, Text);
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        window.resize(240, 120);
        // Away from the window, so no button starts out under the pointer.
        QCursor::setPos(700, 500);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    TNSpeedButton* AddButton(QRect geometry, QWidget* parent = nullptr) {
        auto* button = new TNSpeedButton(parent ? parent : &window);
        button->setGeometry(geometry);
        button->show();
        return button;
    }

    QImage Grab(const TNSpeedButton* button) { return window.grab(button->geometry()).toImage(); }
    QColor PixelAt(const TNSpeedButton* button, int x, int y) { return Grab(button).pixelColor(x, y); }

    // The pointer really moves, so on a display server its events come later: wait for them.
    bool Hover(TNSpeedButton* button) {
        QTest::mouseMove(button, button->rect().center());
        return QTest::qWaitFor([button] { return button->MouseOver(); }, 2000);
    }
    bool Unhover(TNSpeedButton* button) {
        QTest::mouseMove(&window, QPoint(window.width() - 1, window.height() - 1));
        return QTest::qWaitFor([button] { return !button->MouseOver(); }, 2000);
    }

    QWidget window;
};

TEST_F(SpeedButtonTest, GlyphStripSetsTheImageCount) {
    struct Case {
        int width, height;
        int before;
        int after;
    } cases[] = {
        {80, 16, 1, 5}, {96, 16, 3, 1}, // six would exceed the limit
        {50, 16, 3, 3},                 // not a whole multiple: left as it was
        {48, 16, 1, 3}, {16, 16, 4, 1}, {0, 0, 2, 2},
    };
    for (const Case& c : cases) {
        TNSpeedButton button;
        button.SetNumGlyphs(c.before);
        QImage strip(c.width, c.height, QImage::Format_ARGB32);
        strip.fill(Qt::red);
        button.SetGlyph(strip);
        EXPECT_EQ(button.NumGlyphs(), c.after) << c.width << "x" << c.height;
    }

    TNSpeedButton button;
    button.SetNumGlyphs(3);
    button.SetNumGlyphs(0);
    EXPECT_EQ(button.NumGlyphs(), 3);
    button.SetNumGlyphs(7);
    EXPECT_EQ(button.NumGlyphs(), 5);
}

// 20 x 20 with a 16 x 16 glyph and no caption: the glyph covers (2, 2) to (17, 17), one
// pixel further while held, so the middle always shows it.
TEST_F(SpeedButtonTest, FiveImagesShowMouseOverDisabledAndNormal) {
    const QColor normal(220, 0, 0), disabled(0, 150, 0), down(0, 0, 220), exclusive(220, 220, 0),
        over(220, 0, 220);
    TNSpeedButton* button = AddButton({10, 10, 20, 20});
    button->SetGlyph(SolidStrip({normal, disabled, down, exclusive, over}));
    ASSERT_EQ(button->NumGlyphs(), 5);
    EXPECT_EQ(PixelAt(button, 10, 10), normal);

    ASSERT_TRUE(Hover(button));
    EXPECT_EQ(PixelAt(button, 10, 10), over);
    // Pressed under the pointer the mouse-over image still wins.
    QTest::mousePress(button, Qt::LeftButton);
    EXPECT_EQ(button->State(), S::bsDown);
    EXPECT_EQ(PixelAt(button, 10, 10), over);
    QTest::mouseRelease(button, Qt::LeftButton);

    button->setEnabled(false);
    EXPECT_FALSE(button->MouseOver());
    EXPECT_EQ(PixelAt(button, 10, 10), disabled);
    button->setEnabled(true);
    ASSERT_TRUE(Unhover(button));

    // Held down in a group, the mouse away: the normal image, not the exclusive one.
    button->SetGroupIndex(1);
    button->SetDown(true);
    EXPECT_EQ(button->State(), S::bsExclusive);
    EXPECT_EQ(PixelAt(button, 11, 11), normal);

    // Without the flat look there is no mouse-over, so a mouse press shows the normal image.
    TNSpeedButton* raised = AddButton({40, 10, 20, 20});
    raised->SetFlat(false);
    raised->SetGlyph(SolidStrip({normal, disabled, down, exclusive, over}));
    QTest::mousePress(raised, Qt::LeftButton);
    EXPECT_EQ(raised->State(), S::bsDown);
    EXPECT_EQ(PixelAt(raised, 11, 11), normal);
    QTest::mouseRelease(raised, Qt::LeftButton);
}

// A black square (4, 4)-(11, 11) on a clear 16 x 16 strip, the caption beside it. Margin 0
// and spacing 4 in 80 x 20 put the glyph at (1, 2) and the caption from x = 21.
TEST_F(SpeedButtonTest, OneImageDisabledIsEmbossedAndTheCaptionEngraved) {
    QImage strip(16, 16, QImage::Format_ARGB32);
    strip.fill(Qt::transparent);
    for (int y = 4; y <= 11; ++y)
        for (int x = 4; x <= 11; ++x)
            strip.setPixel(x, y, qRgb(0, 0, 0));

    TNSpeedButton* button = AddButton({10, 10, 80, 20});
    QFont font = button->font();
    font.setBold(true);
    font.setStyleStrategy(QFont::NoAntialias);
    button->setFont(font);
    button->SetGlyph(strip);
    button->SetMargin(0);
    button->SetSpacing(4);
    button->SetCaption(QStringLiteral("Wm"));
    button->SetShowCaption(true);

    auto countInCaption = [](const QImage& image, const QColor& colour) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 21; x < image.width(); ++x)
                count += image.pixelColor(x, y) == colour;
        return count;
    };

    QImage enabled = Grab(button);
    EXPECT_EQ(enabled.pixelColor(5, 6), QColor(0, 0, 0));
    EXPECT_GT(countInCaption(enabled, Text), 0);
    EXPECT_EQ(countInCaption(enabled, Light), 0);

    button->setEnabled(false);
    const QImage image = Grab(button);
    // Ink in the shadow colour, its copy one pixel right and down in the highlight colour.
    EXPECT_EQ(image.pixelColor(5, 6), Dark);
    EXPECT_EQ(image.pixelColor(12, 13), Dark);
    EXPECT_EQ(image.pixelColor(13, 14), Light);
    EXPECT_EQ(image.pixelColor(13, 7), Light);
    EXPECT_EQ(image.pixelColor(6, 14), Light);
    // The rest stays clear.
    EXPECT_EQ(image.pixelColor(13, 6), Background);
    EXPECT_EQ(image.pixelColor(5, 14), Background);
    EXPECT_EQ(image.pixelColor(4, 5), Background);

    EXPECT_EQ(countInCaption(image, Text), 0);
    EXPECT_GT(countInCaption(image, Dark), 0);
    EXPECT_GT(countInCaption(image, Light), 0);
    // Every light pixel of glyph and caption is the shifted copy of a dark one.
    int unmatched = 0;
    for (int y = 1; y < image.height(); ++y)
        for (int x = 1; x < image.width(); ++x)
            unmatched += image.pixelColor(x, y) == Light && image.pixelColor(x - 1, y - 1) != Dark;
    EXPECT_EQ(unmatched, 0);

    // New colours make the images again.
    const QColor otherDark(120, 20, 20);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Dark, otherDark);
    window.setPalette(palette);
    EXPECT_EQ(PixelAt(button, 5, 6), otherDark);
}

// A strip without alpha: its bottom-left colour is the transparent one.
TEST_F(SpeedButtonTest, DisabledSliceOfAStripIsRecoloured) {
    const QColor olive(128, 128, 0);
    QImage strip(32, 16, QImage::Format_RGB32);
    strip.fill(olive);
    auto block = [&](int left, int top, QColor colour) {
        for (int y = top; y < top + 3; ++y)
            for (int x = left; x < left + 3; ++x)
                strip.setPixelColor(x, y, colour);
    };
    block(6, 6, QColor(220, 0, 0));
    // Only the bottom-left pixel names the transparent colour.
    strip.setPixelColor(0, 0, QColor(220, 0, 0));
    block(16 + 2, 2, Qt::white);
    block(16 + 8, 2, QColor(128, 128, 128));
    block(16 + 2, 8, QColor(0, 0, 220));

    TNSpeedButton* button = AddButton({10, 10, 20, 20});
    button->SetGlyph(strip);
    ASSERT_EQ(button->NumGlyphs(), 2);
    // Glyph at (2, 2).
    EXPECT_EQ(PixelAt(button, 8, 8), QColor(220, 0, 0));
    EXPECT_EQ(PixelAt(button, 3, 3), Background);
    EXPECT_EQ(PixelAt(button, 2, 2), QColor(220, 0, 0));

    button->setEnabled(false);
    const QImage image = Grab(button);
    EXPECT_EQ(image.pixelColor(2 + 3, 2 + 3), Light);
    EXPECT_EQ(image.pixelColor(2 + 9, 2 + 3), Dark);
    EXPECT_EQ(image.pixelColor(2 + 3, 2 + 9), QColor(0, 0, 220));
    EXPECT_EQ(image.pixelColor(2 + 12, 2 + 12), Background);
}

TEST_F(SpeedButtonTest, FlatEdgeOnlyWhileHoveredOrHeld) {
    TNSpeedButton* button = AddButton({10, 10, 40, 20});
    auto corners = [&] {
        const QImage image = Grab(button);
        return std::vector<QColor>{image.pixelColor(0, 0), image.pixelColor(39, 19),
                                   image.pixelColor(20, 10)};
    };
    EXPECT_EQ(corners(), (std::vector<QColor>{Background, Background, Background}));

    ASSERT_TRUE(Hover(button));
    EXPECT_EQ(corners(), (std::vector<QColor>{Light, Dark, Background})) << "raised";
    QTest::mousePress(button, Qt::LeftButton);
    EXPECT_EQ(corners(), (std::vector<QColor>{Dark, Light, Background})) << "sunken";
    QTest::mouseRelease(button, Qt::LeftButton);
    EXPECT_EQ(corners(), (std::vector<QColor>{Light, Dark, Background})) << "still hovered";

    button->SetTransparent(false);
    EXPECT_EQ(corners(), (std::vector<QColor>{Light, Dark, Face}));
    ASSERT_TRUE(Unhover(button));
    EXPECT_EQ(corners(), (std::vector<QColor>{Face, Face, Face}));

    // Held down in a group: sunken, the face checkered in face and light colours, unless
    // the mouse is over it.
    button->SetTransparent(true);
    button->SetGroupIndex(1);
    button->SetDown(true);
    const QImage held = Grab(button);
    EXPECT_EQ(held.pixelColor(0, 0), Dark);
    EXPECT_EQ(held.pixelColor(39, 19), Light);
    const std::set<QRgb> checker{held.pixel(20, 10), held.pixel(21, 10)};
    EXPECT_EQ(checker, (std::set<QRgb>{Face.rgb(), Light.rgb()}));
    ASSERT_TRUE(Hover(button));
    EXPECT_EQ(corners(), (std::vector<QColor>{Dark, Light, Background}));
}

TEST_F(SpeedButtonTest, ReleasingOutsideDoesNotClick) {
    TNSpeedButton* button = AddButton({10, 10, 40, 20});
    QSignalSpy clicks(button, &TNSpeedButton::OnClick);
    const QPoint outside(60, 10);

    ASSERT_TRUE(Hover(button));
    QTest::mousePress(button, Qt::LeftButton);
    QTest::mouseMove(button, outside);
    EXPECT_EQ(button->State(), S::bsDeFocused);
    QTest::mouseRelease(button, Qt::LeftButton, {}, outside);
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_EQ(button->State(), S::bsDeFocused);
    EXPECT_FALSE(button->MouseOver());
    EXPECT_EQ(PixelAt(button, 0, 0), Background) << "no edge left behind";

    // The bottom edge still counts as inside.
    QTest::mousePress(button, Qt::LeftButton);
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(5, 20));
    EXPECT_EQ(clicks.count(), 1);
}

TEST_F(SpeedButtonTest, GroupKeepsOneButtonDown) {
    TNSpeedButton* first = AddButton({10, 10, 30, 30});
    TNSpeedButton* second = AddButton({50, 10, 30, 30});
    QWidget* panel = new QWidget(&window);
    panel->setGeometry(100, 0, 100, 100);
    panel->show();
    TNSpeedButton* elsewhere = AddButton({10, 10, 30, 30}, panel);
    for (TNSpeedButton* button : {first, second, elsewhere})
        button->SetGroupIndex(1);
    QSignalSpy secondClicks(second, &TNSpeedButton::OnClick);

    QTest::mouseClick(first, Qt::LeftButton);
    EXPECT_TRUE(first->Down());
    QTest::mouseClick(second, Qt::LeftButton);
    EXPECT_TRUE(second->Down());
    EXPECT_FALSE(first->Down());
    EXPECT_EQ(first->State(), S::bsDeFocused);

    // Without AllowAllUp the pressed one stays down, though the click is reported.
    QTest::mouseClick(second, Qt::LeftButton);
    EXPECT_TRUE(second->Down());
    EXPECT_EQ(second->State(), S::bsExclusive);
    EXPECT_EQ(secondClicks.count(), 2);

    // Another parent is another group.
    elsewhere->SetDown(true);
    EXPECT_TRUE(second->Down());

    // A down button joining the group releases the one that was down.
    TNSpeedButton* joining = AddButton({90, 10, 30, 30});
    joining->SetGroupIndex(2);
    joining->SetDown(true);
    joining->SetGroupIndex(1);
    EXPECT_FALSE(second->Down());
    QTest::mouseClick(second, Qt::LeftButton);
    EXPECT_FALSE(joining->Down());

    // AllowAllUp spreads to the group; then the pressed one can be released.
    first->SetAllowAllUp(true);
    EXPECT_TRUE(second->AllowAllUp());
    EXPECT_FALSE(elsewhere->AllowAllUp());
    QTest::mouseClick(second, Qt::LeftButton);
    EXPECT_FALSE(second->Down());
    EXPECT_FALSE(first->Down());
}

TEST_F(SpeedButtonTest, DoubleClickIsReportedOnlyWhileDown) {
    TNSpeedButton* plain = AddButton({10, 10, 30, 30});
    QSignalSpy plainDouble(plain, &TNSpeedButton::OnDblClick);
    QTest::mouseClick(plain, Qt::LeftButton);
    QTest::mouseDClick(plain, Qt::LeftButton);
    QTest::mouseRelease(plain, Qt::LeftButton);
    EXPECT_EQ(plainDouble.count(), 0);

    TNSpeedButton* grouped = AddButton({50, 10, 30, 30});
    grouped->SetGroupIndex(1);
    grouped->SetAllowAllUp(true);
    QSignalSpy groupedDouble(grouped, &TNSpeedButton::OnDblClick);
    QTest::mouseClick(grouped, Qt::LeftButton);
    ASSERT_TRUE(grouped->Down());
    QTest::mouseDClick(grouped, Qt::LeftButton);
    QTest::mouseRelease(grouped, Qt::LeftButton);
    EXPECT_EQ(groupedDouble.count(), 1);
    // The second press counted as a click: the button is up now, and a further double click
    // is not reported.
    EXPECT_FALSE(grouped->Down());
    QTest::mouseDClick(grouped, Qt::LeftButton);
    QTest::mouseRelease(grouped, Qt::LeftButton);
    EXPECT_EQ(groupedDouble.count(), 1);
}

TEST_F(SpeedButtonTest, AcceleratorClicksWhileEnabled) {
    TNSpeedButton* button = AddButton({10, 10, 80, 30});
    button->SetCaption(QStringLiteral("&Stampa"));
    QSignalSpy clicks(button, &TNSpeedButton::OnClick);
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    QTest::keyClick(&window, Qt::Key_S, Qt::AltModifier);
    EXPECT_EQ(clicks.count(), 1);
    QTest::keyClick(&window, Qt::Key_T, Qt::AltModifier);
    EXPECT_EQ(clicks.count(), 1);

    button->setEnabled(false);
    QTest::keyClick(&window, Qt::Key_S, Qt::AltModifier);
    EXPECT_EQ(clicks.count(), 1);

    button->setEnabled(true);
    button->SetCaption(QStringLiteral("S&tampa"));
    QTest::keyClick(&window, Qt::Key_T, Qt::AltModifier);
    EXPECT_EQ(clicks.count(), 2);
}

TEST_F(SpeedButtonTest, PaintHooksSeeTheRectanglesAndMayDrawTheCaption) {
    TNSpeedButton* button = AddButton({10, 10, 100, 30});
    button->SetGlyph(SolidStrip({QColor(220, 0, 0)}));
    button->SetMargin(10);
    button->SetSpacing(10);
    button->SetCaption(QStringLiteral("&Stampa"));
    button->SetShowCaption(true);

    QRect whole, glyph, text;
    QString caption;
    button->SetOnPaintButton([&](TNSpeedButton*, QPainter&, const QRect& rect) { whole = rect; });
    button->SetOnPaintedButton([&](TNSpeedButton*, QPainter&, const QRect& rect) { glyph = rect; });
    button->SetOnDrawButtonText([&](TNSpeedButton* sender, QPainter& canvas, const QString& drawn,
                                    const QRect& bounds, TNButtonState) {
        EXPECT_EQ(sender, button);
        caption = drawn;
        text = bounds;
        canvas.fillRect(bounds, Qt::cyan);
    });

    const QImage image = Grab(button);
    EXPECT_EQ(whole, QRect(0, 0, 100, 30));
    // Inside the one-pixel frame area: margin 10 from x = 1, centred in the 28 rows.
    EXPECT_EQ(glyph, QRect(11, 7, 16, 16));
    EXPECT_EQ(caption, QStringLiteral("&Stampa"));
    EXPECT_EQ(text.left(), 11 + 16 + 10);
    ASSERT_FALSE(text.isEmpty());
    int textPixels = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            textPixels += image.pixelColor(x, y) == Text;
    EXPECT_EQ(textPixels, 0) << "the handler alone draws the caption";
    EXPECT_EQ(image.pixelColor(text.center()), QColor(Qt::cyan));

    // Held down, glyph and caption move one pixel right and down.
    button->SetGroupIndex(1);
    button->SetDown(true);
    Grab(button);
    EXPECT_EQ(glyph, QRect(12, 8, 16, 16));
    EXPECT_EQ(text.left(), 12 + 16 + 10);
}

} // namespace
