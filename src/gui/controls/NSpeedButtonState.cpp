/*
 * Decides how one speed button looks and when a press counts as a click, without touching a
 * widget. Press starts tracking, Move follows the pointer across the edge, and Release ends
 * tracking and, for a grouped button, toggles the down flag through SetDown. SyncEnabled overrides
 * the look while the control is disabled and rebuilds it afterwards. The results tell the caller
 * what to repaint and when to notify the siblings.
 */
#include "gui/controls/NSpeedButtonState.h"

bool InsideForTracking(int x, int y, int width, int height) {
    return x >= 0 && x < width && y >= 0 && y <= height;
}

bool SpeedButtonStateMachine::SyncEnabled(bool enabled) {
    const TNButtonState before = m_state;
    if (!enabled) {
        m_state = TNButtonState::bsDisabled;
        m_tracking = false;
    } else if (m_state == TNButtonState::bsDisabled) {
        // Disabling leaves m_down alone, so a grouped button that was down comes back as
        // bsExclusive rather than up.
        m_state = m_down && m_groupIndex != 0 ? TNButtonState::bsExclusive : TNButtonState::bsDeFocused;
    }
    return m_state != before;
}

bool SpeedButtonStateMachine::Press() {
    // A button that is already down keeps its bsExclusive look through the press; only tracking
    // starts.
    if (!m_down)
        m_state = TNButtonState::bsDown;
    m_tracking = true;
    return true;
}

bool SpeedButtonStateMachine::Move(bool inside) {
    if (!m_tracking)
        return false;
    TNButtonState next = inside ? TNButtonState::bsDown : TNButtonState::bsDeFocused;
    if (m_down)
        next = TNButtonState::bsExclusive;
    if (next == m_state)
        return false;
    m_state = next;
    return true;
}

SpeedButtonStateMachine::ReleaseResult SpeedButtonStateMachine::Release(bool inside) {
    ReleaseResult result;
    if (!m_tracking)
        return result;
    m_tracking = false;
    result.repaint = true;
    result.click = inside;
    if (m_groupIndex == 0) {
        m_state = TNButtonState::bsDeFocused;
        m_mouseOver = false;
    } else if (inside) {
        // With m_allowAllUp false, clicking a down button asks for SetDown(false), which is
        // refused: the button stays down, tellGroup stays false, and the click is still reported.
        result.tellGroup = SetDown(!m_down).tellGroup;
        // A down button the group keeps down shows as held, whatever the press showed.
        if (m_down)
            m_state = TNButtonState::bsExclusive;
    } else {
        m_state = m_down ? TNButtonState::bsExclusive : TNButtonState::bsDeFocused;
    }
    return result;
}

SpeedButtonStateMachine::DownResult SpeedButtonStateMachine::SetDown(bool value) {
    if (m_groupIndex == 0)
        value = false;
    if (value == m_down)
        return {};
    // Value differs from m_down here, so a down button is being asked to go up.
    if (m_down && !m_allowAllUp)
        return {};
    m_down = value;
    m_state = value ? TNButtonState::bsExclusive : TNButtonState::bsDeFocused;
    // Only going down concerns the siblings, so tellGroup carries the new value.
    return {true, value};
}

bool SpeedButtonStateMachine::SetGroupIndex(int value) {
    if (value == m_groupIndex)
        return false;
    m_groupIndex = value;
    // Down needs a group: leaving every group releases the button.
    if (value == 0 && m_down) {
        m_down = false;
        m_state = TNButtonState::bsDeFocused;
    }
    return true;
}

bool SpeedButtonStateMachine::SetAllowAllUp(bool value) {
    if (value == m_allowAllUp)
        return false;
    m_allowAllUp = value;
    return true;
}

bool SpeedButtonStateMachine::HearFromGroup(bool senderDown, bool senderAllowAllUp) {
    // Copied before the early return, so the setting spreads even from a sender that is up.
    m_allowAllUp = senderAllowAllUp;
    if (!senderDown || !m_down)
        return false;
    m_down = false;
    m_state = TNButtonState::bsDeFocused;
    return true;
}

bool SpeedButtonStateMachine::Enter(bool flat, bool enabled) {
    return flat && enabled && SetMouseOver(true);
}

bool SpeedButtonStateMachine::Leave(bool flat, bool enabled) {
    return flat && enabled && !m_tracking && SetMouseOver(false);
}

bool SpeedButtonStateMachine::UpdateMouseOver(bool flat, bool enabled, bool pointerInside) {
    return SetMouseOver(flat && enabled && pointerInside);
}

bool SpeedButtonStateMachine::SetMouseOver(bool value) {
    if (value == m_mouseOver)
        return false;
    m_mouseOver = value;
    return true;
}
