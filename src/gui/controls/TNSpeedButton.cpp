/*
 * Puts the speed button on screen: events go into m_state, its answers decide when to call
 * update(), and paintEvent draws whatever the state then says. Painting runs in a fixed order,
 * from frame through pattern and layout to glyph and caption, with each step working in the
 * rectangle the frame left over. Group changes travel through TellGroup to siblings under the same
 * parent, which adjust themselves without passing the message on. Signals are emitted after the
 * state they depend on is settled, and handlers may delete the button.
 */
#include "gui/controls/TNSpeedButton.h"

#include "gui/controls/NExclusivePattern.h"
#include "gui/controls/NSpeedButtonLayout.h"

#include <QEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QShortcut>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>

namespace {

constexpr int DefaultSize = 30;

bool IsHeld(TNButtonState state) {
    return state == TNButtonState::bsDown || state == TNButtonState::bsExclusive;
}

// A one-pixel edge: raised has the light side top and left, sunken the other way round.
void DrawEdge(QPainter& painter, const QRect& rect, bool sunken, QColor light, QColor dark) {
    const QColor topLeft = sunken ? dark : light;
    const QColor bottomRight = sunken ? light : dark;
    // The top and left strips stop one pixel short; the bottom and right strips run full length
    // and so own the bottom-left and top-right corners.
    painter.fillRect(QRect(rect.left(), rect.top(), rect.width() - 1, 1), topLeft);
    painter.fillRect(QRect(rect.left(), rect.top(), 1, rect.height() - 1), topLeft);
    painter.fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), bottomRight);
    painter.fillRect(QRect(rect.right(), rect.top(), 1, rect.height()), bottomRight);
}

} // namespace

TNSpeedButton::TNSpeedButton(QWidget* parent)
    : QWidget(parent), m_exclusivePattern(AcquireExclusivePattern()), m_accelerator(new QShortcut(this)) {
    setBackgroundRole(QPalette::Button);
    setForegroundRole(QPalette::ButtonText);
    // Without this Qt sends move events only while a mouse button is held, and mouseMoveEvent
    // could not keep the hover flag current.
    setMouseTracking(true);
    resize(DefaultSize, DefaultSize);
    // Qt keeps the shortcut of a disabled or hidden widget from firing.
    m_accelerator->setContext(Qt::WindowShortcut);
    connect(m_accelerator, &QShortcut::activated, this, &TNSpeedButton::Click);
}

TNSpeedButton::~TNSpeedButton() = default;

void TNSpeedButton::SetAllowAllUp(bool value) {
    // No repaint here: the flag does not affect the look, but the siblings must take it over.
    if (m_state.SetAllowAllUp(value))
        TellGroup();
}

void TNSpeedButton::SetGroupIndex(int value) {
    if (!m_state.SetGroupIndex(value))
        return;
    // The new index is already stored, so this reaches the group being joined: a down button
    // arriving there sends a down sibling up. With index 0 TellGroup does nothing.
    TellGroup();
    update();
}

void TNSpeedButton::SetDown(bool value) {
    const SpeedButtonStateMachine::DownResult result = m_state.SetDown(value);
    if (result.changed)
        update();
    // Separate from the repaint, because a button going up changes its look without concerning the
    // group.
    if (result.tellGroup)
        TellGroup();
}

void TNSpeedButton::SetFlat(bool value) {
    if (value == m_flat)
        return;
    m_flat = value;
    // Hovering counts only for flat buttons, so the flag is worked out again from the real pointer
    // position. The result can be ignored because update() follows anyway.
    m_state.UpdateMouseOver(m_flat, isEnabled(), underMouse());
    update();
}

void TNSpeedButton::SetTransparent(bool value) {
    if (value == m_transparent)
        return;
    m_transparent = value;
    update();
}

void TNSpeedButton::SetGlyph(const QImage& strip) {
    m_glyph.SetGlyph(strip);
    update();
}

void TNSpeedButton::SetGlyph(const QPixmap& strip) {
    SetGlyph(strip.toImage());
}

void TNSpeedButton::SetGlyph(const QImage& strip, QRgb transparentColor) {
    m_glyph.SetGlyph(strip, transparentColor);
    update();
}

void TNSpeedButton::SetNumGlyphs(int value) {
    if (m_glyph.SetNumGlyphs(value))
        update();
}

void TNSpeedButton::SetLayout(TNButtonLayout value) {
    if (value == m_layout)
        return;
    m_layout = value;
    update();
}

void TNSpeedButton::SetMargin(int value) {
    // -1 is the lowest meaningful value, standing for centred; anything below it is dropped and
    // the old margin stays.
    if (value == m_margin || value < -1)
        return;
    m_margin = value;
    update();
}

void TNSpeedButton::SetSpacing(int value) {
    if (value == m_spacing)
        return;
    m_spacing = value;
    update();
}

void TNSpeedButton::SetShowCaption(bool value) {
    if (value == m_showCaption)
        return;
    m_showCaption = value;
    update();
}

void TNSpeedButton::SetWordWrap(bool value) {
    if (value == m_wordWrap)
        return;
    m_wordWrap = value;
    update();
}

void TNSpeedButton::SetCaption(const QString& value) {
    if (value == m_caption)
        return;
    m_caption = value;
    UpdateAccelerator();
    update();
}

void TNSpeedButton::Click() {
    emit OnClick();
}

QSize TNSpeedButton::sizeHint() const {
    return {DefaultSize, DefaultSize};
}

void TNSpeedButton::paintEvent(QPaintEvent*) {
    // SetDown and SetGroupIndex can write an enabled look while the widget is disabled. Syncing
    // before the state is read puts bsDisabled back.
    m_state.SyncEnabled(isEnabled());
    const TNButtonState state = m_state.State();
    const GlyphColours colours = Colours();

    QPainter painter(this);
    painter.setFont(font());
    QRect rect = this->rect();
    if (m_onPaintButton)
        m_onPaintButton(this, painter, rect);

    // Shrinks rect to the inside of the frame, and everything below is placed in that. A 30 by 30
    // button leaves 28 by 28 when flat and 26 by 26 otherwise.
    PaintFrame(painter, rect);

    // A held button shifts glyph and caption one pixel right and down, so they seem to move with
    // the surface.
    const int offset = IsHeld(state) ? 1 : 0;
    // On a flat button the pattern gives way while the pointer is over it; a non-flat one shows it
    // throughout bsExclusive. The bitmap brush colours only its set bits, so the face colour has
    // to be laid down first.
    if (state == TNButtonState::bsExclusive && (!m_flat || !m_state.MouseOver())) {
        painter.fillRect(rect, QColor::fromRgb(colours.face));
        painter.fillRect(rect, QBrush(QColor::fromRgb(colours.highlight), *m_exclusivePattern));
    }

    const QString caption = m_showCaption ? m_caption : QString();
    const QSize glyphSize = m_glyph.ImageSize();
    QSize textSize(0, 0);
    if (!caption.isEmpty()) {
        // The clamp keeps the measuring width from going negative when the button is too narrow
        // for its glyph.
        const int measureWidth =
            std::max(0, CaptionMeasureWidth(rect.width(), glyphSize.width(), m_spacing, m_layout));
        const int measureFlags =
            Qt::AlignHCenter | Qt::TextShowMnemonic | (m_wordWrap ? Qt::TextWordWrap : 0);
        // The zero height does not limit the result: boundingRect returns the size the text needs,
        // including further lines when wrapping is on.
        textSize =
            painter.fontMetrics().boundingRect(QRect(0, 0, measureWidth, 0), measureFlags, caption).size();
    }

    ButtonLayoutInput in;
    in.left = rect.left();
    in.top = rect.top();
    in.width = rect.width();
    in.height = rect.height();
    in.offsetX = offset;
    in.offsetY = offset;
    in.glyphWidth = glyphSize.width();
    in.glyphHeight = glyphSize.height();
    in.textWidth = textSize.width();
    in.textHeight = textSize.height();
    in.layout = m_layout;
    in.margin = m_margin;
    in.spacing = m_spacing;
    const ButtonLayoutResult place = CalcButtonLayout(in);

    const QRect glyphRect(place.glyphX, place.glyphY, glyphSize.width(), glyphSize.height());
    // A null image means there is nothing to draw, and the glyph step is skipped.
    if (const QPixmap* image = m_glyph.Image(state, m_state.MouseOver(), colours)) {
        // A non-flat button gets plain face colour behind the glyph, except in bsExclusive, where
        // that would wipe out the pattern just painted.
        if (!m_flat && state != TNButtonState::bsExclusive)
            painter.fillRect(glyphRect, QColor::fromRgb(colours.face));
        painter.drawPixmap(glyphRect.topLeft(), *image);
    }

    const QRect textBounds(place.textX, place.textY, place.textWidth, place.textHeight);
    // A handler replaces PaintCaption entirely and is called even when the caption is empty or
    // hidden.
    if (m_onDrawButtonText)
        m_onDrawButtonText(this, painter, caption, textBounds, state);
    else if (!caption.isEmpty())
        PaintCaption(painter, caption, textBounds);

    if (m_onPaintedButton)
        m_onPaintedButton(this, painter, glyphRect);
}

// Draws the background and edge for the current state and narrows rect to the area left for the
// content. Non-flat buttons leave the panel to the widget style; flat ones draw their own edge,
// and only while held or hovered.
void TNSpeedButton::PaintFrame(QPainter& painter, QRect& rect) {
    const TNButtonState state = m_state.State();
    const QPalette& colours = palette();
    if (!m_flat) {
        QStyleOptionButton option;
        option.initFrom(this);
        option.rect = rect;
        option.state |= IsHeld(state) ? QStyle::State_Sunken : QStyle::State_Raised;
        style()->drawPrimitive(QStyle::PE_PanelButtonCommand, &option, &painter, this);
        // The inside of a standard two-pixel button frame.
        rect.adjust(2, 2, -2, -2);
        return;
    }
    // A disabled button gets no hover edge, even if the mouse-over flag is still set.
    if (IsHeld(state) || (m_state.MouseOver() && state != TNButtonState::bsDisabled)) {
        if (!m_transparent)
            painter.fillRect(rect.adjusted(1, 1, -1, -1), colours.color(QPalette::Active, QPalette::Button));
        DrawEdge(painter, rect, IsHeld(state), colours.color(QPalette::Active, QPalette::Light),
                 colours.color(QPalette::Active, QPalette::Dark));
    } else if (!m_transparent) {
        // A transparent flat button at rest skips this too, so the parent shows through.
        painter.fillRect(rect, colours.color(QPalette::Active, backgroundRole()));
    }
    // Taken off whether or not an edge was drawn, so the content does not jump when the pointer
    // enters.
    rect.adjust(1, 1, -1, -1);
}

int TNSpeedButton::CaptionFlags() const {
    int flags = Qt::AlignVCenter | Qt::TextShowMnemonic;
    // Without wrapping the caption is centred in its bounds. Wrapped lines instead line up on the
    // side facing the glyph: left-aligned for blGlyphLeft, right-aligned for blGlyphRight.
    if (!m_wordWrap)
        return flags | Qt::AlignHCenter;
    flags |= Qt::TextWordWrap;
    switch (m_layout) {
    case TNButtonLayout::blGlyphLeft:
        return flags | Qt::AlignLeft;
    case TNButtonLayout::blGlyphRight:
        return flags | Qt::AlignRight;
    default:
        return flags | Qt::AlignHCenter;
    }
}

void TNSpeedButton::PaintCaption(QPainter& painter, const QString& caption, const QRect& bounds) {
    const int flags = CaptionFlags();
    const QPalette& colours = palette();
    if (m_state.State() == TNButtonState::bsDisabled) {
        // The light copy goes first, one pixel right and down, and the dark text over it; the
        // reverse order would cover the dark strokes and lose the engraved look.
        painter.setPen(colours.color(QPalette::Active, QPalette::Light));
        painter.drawText(bounds.translated(1, 1), flags, caption);
        painter.setPen(colours.color(QPalette::Active, QPalette::Dark));
        painter.drawText(bounds, flags, caption);
        return;
    }
    painter.setPen(colours.color(QPalette::Active, foregroundRole()));
    painter.drawText(bounds, flags, caption);
}

// The system's colours are one set on the platform this control comes from; taking the
// active group keeps cached images and live painting in step when the window loses focus.
GlyphColours TNSpeedButton::Colours() const {
    const QPalette& colours = palette();
    return {colours.color(QPalette::Active, QPalette::Light).rgb(),
            colours.color(QPalette::Active, QPalette::Dark).rgb(),
            colours.color(QPalette::Active, QPalette::Button).rgb()};
}

void TNSpeedButton::PressAt() {
    if (m_state.Press())
        update();
}

void TNSpeedButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !isEnabled()) {
        QWidget::mousePressEvent(event);
        return;
    }
    PressAt();
}

// The second press of a double click: the double-click event comes first, and only a button
// that is down at that moment reports it.
void TNSpeedButton::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !isEnabled()) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    if (Down()) {
        // The handler may delete this button. The QPointer then becomes null, and the method must
        // return without touching any member.
        QPointer<TNSpeedButton> alive(this);
        emit OnDblClick();
        if (!alive)
            return;
    }
    // Qt delivers the double-click event in place of a second press, so tracking has to start here
    // or the second release would be ignored.
    PressAt();
}

void TNSpeedButton::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    // While tracking, the position drives the pressed look; otherwise it drives only the hover
    // flag. The two tests differ at the bottom edge: on a 30-pixel-high button y = 30 is still
    // inside for tracking but not for hovering.
    const bool changed = m_state.Tracking()
                             ? m_state.Move(InsideForTracking(pos.x(), pos.y(), width(), height()))
                             : m_state.UpdateMouseOver(m_flat, isEnabled(), rect().contains(pos));
    if (changed)
        update();
}

void TNSpeedButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const QPoint pos = event->position().toPoint();
    const SpeedButtonStateMachine::ReleaseResult result =
        m_state.Release(InsideForTracking(pos.x(), pos.y(), width(), height()));
    // Nothing was being tracked, for example because the press landed while the button was
    // disabled.
    if (!result.repaint)
        return;
    update();
    // The siblings go up before the click is announced, so a handler sees the group in its final
    // state.
    if (result.tellGroup)
        TellGroup();
    if (result.click) {
        QPointer<TNSpeedButton> alive(this);
        Click();
        if (!alive)
            return;
    }
    // Leave is ignored while tracking, and Release clears the flag on an ungrouped button, so
    // hovering is settled again from the release position. It runs after the handler and so
    // respects a button that was just disabled.
    if (m_state.UpdateMouseOver(m_flat, isEnabled(), rect().contains(pos)))
        update();
}

void TNSpeedButton::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    if (m_state.Enter(m_flat, isEnabled()))
        update();
}

void TNSpeedButton::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (m_state.Leave(m_flat, isEnabled()))
        update();
}

void TNSpeedButton::changeEvent(QEvent* event) {
    switch (event->type()) {
    case QEvent::EnabledChange:
        // Syncing here, and not only in paintEvent, makes State() correct at once for callers that
        // ask before the next paint.
        m_state.SyncEnabled(isEnabled());
        m_state.UpdateMouseOver(m_flat, isEnabled(), underMouse());
        update();
        break;
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
        // The glyph images are cached in the old colours, so they must be dropped before the
        // repaint.
        ColoursChanged();
        break;
    case QEvent::FontChange:
        update();
        break;
    default:
        break;
    }
    QWidget::changeEvent(event);
}

void TNSpeedButton::ColoursChanged() {
    m_glyph.ClearImages();
    update();
}

// Reaches only direct children of the same parent, so equal group indexes under different parents
// stay independent. A button without a parent or group has nobody to tell.
void TNSpeedButton::TellGroup() {
    QWidget* parent = parentWidget();
    if (!parent || GroupIndex() == 0)
        return;
    const QList<TNSpeedButton*> siblings = parent->findChildren<TNSpeedButton*>(Qt::FindDirectChildrenOnly);
    for (TNSpeedButton* other : siblings) {
        if (other != this && other->GroupIndex() == GroupIndex())
            other->HearFromGroup(*this);
    }
}

void TNSpeedButton::HearFromGroup(const TNSpeedButton& sender) {
    // Changes only this button and never calls TellGroup, which keeps the siblings from answering
    // one another endlessly.
    if (m_state.HearFromGroup(sender.Down(), sender.AllowAllUp()))
        update();
}

void TNSpeedButton::UpdateAccelerator() {
    // The letter after the "&" becomes the key, so "&Print" gives Alt+P on Windows and Linux. A
    // caption without a mnemonic gives an empty sequence, which leaves the button without a
    // shortcut.
    m_accelerator->setKey(QKeySequence::mnemonic(m_caption));
}
