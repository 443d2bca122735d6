#pragma once

#include "gui/controls/NButtonTypes.h"

// Whether a pointer position counts as inside while the left button is held on the control.
// The bottom edge is inclusive, the right edge is not.
bool InsideForTracking(int x, int y, int width, int height);

// The look and the press/group logic of one speed button, apart from any widget. Each
// operation reports whether the look changed so the widget knows when to repaint; telling
// the other buttons of a group is left to the widget, which knows its siblings.
class SpeedButtonStateMachine {
public:
    TNButtonState State() const { return m_state; }
    bool Down() const { return m_down; }
    bool MouseOver() const { return m_mouseOver; }
    bool Tracking() const { return m_tracking; }
    int GroupIndex() const { return m_groupIndex; }
    bool AllowAllUp() const { return m_allowAllUp; }

    // Brings the state in line with the control's enabled flag; done before every paint.
    bool SyncEnabled(bool enabled);

    // Left button pressed on an enabled button.
    bool Press();
    // Pointer moved while tracking.
    bool Move(bool inside);

    struct ReleaseResult {
        bool repaint = false;
        bool click = false;
        bool tellGroup = false; // the button went down: the others of its group go up
    };
    // Left button released; only acts while tracking.
    ReleaseResult Release(bool inside);

    struct DownResult {
        bool changed = false;
        bool tellGroup = false;
    };
    // Down is only possible in a group, and a down button goes up only when the group
    // allows all buttons up.
    DownResult SetDown(bool value);
    // Both tell the group when they change something (the widget does the telling).
    bool SetGroupIndex(int value);
    bool SetAllowAllUp(bool value);
    // Another button of the group changed; returns whether this one went up.
    bool HearFromGroup(bool senderDown, bool senderAllowAllUp);

    // The mouse-over flag only shows for flat, enabled buttons; while tracking the pointer
    // leaving does not clear it.
    bool Enter(bool flat, bool enabled);
    bool Leave(bool flat, bool enabled);
    bool UpdateMouseOver(bool flat, bool enabled, bool pointerInside);

private:
    bool SetMouseOver(bool value);

    TNButtonState m_state = TNButtonState::bsDeFocused;
    bool m_down = false;
    bool m_mouseOver = false;
    bool m_tracking = false;
    int m_groupIndex = 0;
    bool m_allowAllUp = false;
};
