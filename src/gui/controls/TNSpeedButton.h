#pragma once

#include "gui/controls/NButtonGlyph.h"
#include "gui/controls/NButtonTypes.h"
#include "gui/controls/NSpeedButtonState.h"

#include <QBitmap>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QPainter;
class QShortcut;
class TNSpeedButton;

// Draws the caption in place of the button; the text rectangle is where the button would
// have put it.
using TNDrawTextEvent = std::function<void(TNSpeedButton* sender, QPainter& canvas, const QString& caption,
                                           const QRect& textBounds, TNButtonState state)>;
// Called before painting with the whole client rectangle, and after painting with the
// rectangle the glyph image took.
using TNPaintButtonEvent = std::function<void(TNSpeedButton* sender, QPainter& canvas, const QRect& rect)>;

// A push button without a frame of its own: a glyph from a strip of up to five images, an
// optional caption with an "&" accelerator, a one-pixel edge only while hovered or pressed,
// and tool-button grouping (buttons of one parent with the same non-zero GroupIndex keep
// one of them down). It paints over its parent unless Transparent is off.
class TNSpeedButton : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool AllowAllUp READ AllowAllUp WRITE SetAllowAllUp)
    Q_PROPERTY(int GroupIndex READ GroupIndex WRITE SetGroupIndex)
    Q_PROPERTY(bool Down READ Down WRITE SetDown)
    Q_PROPERTY(bool Flat READ Flat WRITE SetFlat)
    Q_PROPERTY(bool Transparent READ Transparent WRITE SetTransparent)
    Q_PROPERTY(QImage Glyph READ Glyph WRITE SetGlyph)
    Q_PROPERTY(int NumGlyphs READ NumGlyphs WRITE SetNumGlyphs)
    Q_PROPERTY(int Margin READ Margin WRITE SetMargin)
    Q_PROPERTY(int Spacing READ Spacing WRITE SetSpacing)
    Q_PROPERTY(bool ShowCaption READ ShowCaption WRITE SetShowCaption)
    Q_PROPERTY(bool WordWrap READ WordWrap WRITE SetWordWrap)
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)

public:
    explicit TNSpeedButton(QWidget* parent = nullptr);
    ~TNSpeedButton() override;

    bool AllowAllUp() const { return m_state.AllowAllUp(); }
    void SetAllowAllUp(bool value);
    int GroupIndex() const { return m_state.GroupIndex(); }
    void SetGroupIndex(int value);
    bool Down() const { return m_state.Down(); }
    void SetDown(bool value);
    bool Flat() const { return m_flat; }
    void SetFlat(bool value);
    bool Transparent() const { return m_transparent; }
    void SetTransparent(bool value);

    QImage Glyph() const { return m_glyph.Glyph(); }
    void SetGlyph(const QImage& strip);
    void SetGlyph(const QPixmap& strip);
    // A strip whose background is one fixed colour rather than its own transparency.
    void SetGlyph(const QImage& strip, QRgb transparentColor);
    TNNumGlyphs NumGlyphs() const { return m_glyph.NumGlyphs(); }
    void SetNumGlyphs(int value);

    TNButtonLayout Layout() const { return m_layout; }
    void SetLayout(TNButtonLayout value);
    int Margin() const { return m_margin; }
    void SetMargin(int value);
    int Spacing() const { return m_spacing; }
    void SetSpacing(int value);
    bool ShowCaption() const { return m_showCaption; }
    void SetShowCaption(bool value);
    bool WordWrap() const { return m_wordWrap; }
    void SetWordWrap(bool value);
    QString Caption() const { return m_caption; }
    void SetCaption(const QString& value);

    void SetOnDrawButtonText(TNDrawTextEvent handler) { m_onDrawButtonText = std::move(handler); }
    void SetOnPaintButton(TNPaintButtonEvent handler) { m_onPaintButton = std::move(handler); }
    void SetOnPaintedButton(TNPaintButtonEvent handler) { m_onPaintedButton = std::move(handler); }

    // What the button shows at the moment, for whoever draws or checks it.
    TNButtonState State() const { return m_state.State(); }
    bool MouseOver() const { return m_state.MouseOver(); }

    // Clicks the button as a mouse click or its accelerator would.
    void Click();

    QSize sizeHint() const override;

signals:
    void OnClick();
    // Only while the button is down.
    void OnDblClick();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void PressAt();
    void TellGroup();
    void HearFromGroup(const TNSpeedButton& sender);
    void UpdateAccelerator();
    void ColoursChanged();
    GlyphColours Colours() const;
    void PaintFrame(QPainter& painter, QRect& rect);
    void PaintCaption(QPainter& painter, const QString& caption, const QRect& bounds);
    int CaptionFlags() const;

    SpeedButtonStateMachine m_state;
    TNButtonGlyph m_glyph;
    std::shared_ptr<const QBitmap> m_exclusivePattern;
    QShortcut* m_accelerator = nullptr;
    bool m_flat = true;
    bool m_transparent = true;
    TNButtonLayout m_layout = TNButtonLayout::blGlyphLeft;
    int m_margin = -1;
    int m_spacing = 0;
    bool m_showCaption = false;
    bool m_wordWrap = false;
    QString m_caption;
    TNDrawTextEvent m_onDrawButtonText;
    TNPaintButtonEvent m_onPaintButton;
    TNPaintButtonEvent m_onPaintedButton;
};
