/*
 * Drives the state machine of a speed button without any widget, through presses, moves, releases,
 * enabling and group messages. Press starts tracking, Move changes the look as the pointer crosses
 * the edge, and Release ends tracking and reports whether it was a click. Whether a grouped button
 * is down is kept apart from its look, so it survives drags and disabling, and the look is
 * restored from it.
 */
#include "gui/controls/NSpeedButtonState.h"

#include <gtest/gtest.h>

namespace {

using S = TNButtonState;

SpeedButtonStateMachine Grouped(bool down, bool allowAllUp = false) {
    SpeedButtonStateMachine button;
    // The group comes first, because a button without one refuses SetDown and would stay up.
    button.SetGroupIndex(1);
    button.SetAllowAllUp(allowAllUp);
    button.SetDown(down);
    return button;
}

} // namespace

TEST(NSpeedButtonState, TrackingCountsTheBottomEdgeButNotTheRightOne) {
    // For a button of 30 by 20, y = 20 is still inside, one row below the last row 19, and y = 21
    // is out. Across, x = 30 is out already.
    struct Case {
        int x, y;
        bool inside;
    } cases[] = {{0, 0, true},   {29, 19, true}, {29, 20, true}, {30, 5, false},
                 {-1, 5, false}, {5, -1, false}, {5, 21, false}};
    for (const Case& c : cases)
        EXPECT_EQ(InsideForTracking(c.x, c.y, 30, 20), c.inside) << c.x << "," << c.y;
}

TEST(NSpeedButtonState, DraggingInAndOutWhileHeld) {
    SpeedButtonStateMachine button;
    button.Press();
    EXPECT_EQ(button.State(), S::bsDown);
    EXPECT_TRUE(button.Move(false));
    EXPECT_EQ(button.State(), S::bsDeFocused);
    EXPECT_TRUE(button.Move(true));
    EXPECT_EQ(button.State(), S::bsDown);
    // Move returns whether the look changed; the pointer was inside already, so nothing did.
    EXPECT_FALSE(button.Move(true));

    // A down button shows held wherever the pointer goes, and released outside stays held.
    SpeedButtonStateMachine down = Grouped(true);
    down.Press();
    down.Move(false);
    EXPECT_EQ(down.State(), S::bsExclusive);
    const auto release = down.Release(false);
    EXPECT_FALSE(release.click);
    EXPECT_TRUE(down.Down());
    EXPECT_EQ(down.State(), S::bsExclusive);

    // An up grouped button released outside without any move in between looks normal again.
    SpeedButtonStateMachine up = Grouped(false);
    up.Press();
    EXPECT_FALSE(up.Release(false).click);
    EXPECT_FALSE(up.Down());
    EXPECT_EQ(up.State(), S::bsDeFocused);
}

TEST(NSpeedButtonState, DisablingStopsTrackingAndEnablingRestoresTheLook) {
    SpeedButtonStateMachine button;
    button.Press();
    button.SyncEnabled(false);
    EXPECT_EQ(button.State(), S::bsDisabled);
    // The release is inside and still no click, because disabling has ended the press.
    EXPECT_FALSE(button.Release(true).click);
    button.SyncEnabled(true);
    EXPECT_EQ(button.State(), S::bsDeFocused);

    SpeedButtonStateMachine down = Grouped(true);
    down.SyncEnabled(false);
    down.SyncEnabled(true);
    EXPECT_EQ(down.State(), S::bsExclusive);
}

TEST(NSpeedButtonState, DownNeedsAGroup) {
    SpeedButtonStateMachine button;
    EXPECT_FALSE(button.SetDown(true).changed);
    EXPECT_FALSE(button.Down());

    SpeedButtonStateMachine down = Grouped(true);
    EXPECT_FALSE(down.SetDown(false).changed) << "the group does not allow all up";
    // Leaving the group releases the button, although SetDown(false) was refused just before.
    down.SetGroupIndex(0);
    EXPECT_FALSE(down.Down());
    EXPECT_EQ(down.State(), S::bsDeFocused);
}

TEST(NSpeedButtonState, HearingFromTheGroup) {
    // Only a sender that is down releases the others; every listener takes its AllowAllUp.
    SpeedButtonStateMachine button = Grouped(true);
    // The arguments are the sender's down state and its AllowAllUp. The result is false although
    // AllowAllUp changes here, so it does not report that change.
    EXPECT_FALSE(button.HearFromGroup(false, true));
    EXPECT_TRUE(button.Down());
    EXPECT_TRUE(button.AllowAllUp());
    EXPECT_TRUE(button.HearFromGroup(true, false));
    EXPECT_FALSE(button.Down());
    EXPECT_EQ(button.State(), S::bsDeFocused);
    EXPECT_FALSE(button.AllowAllUp());
}

TEST(NSpeedButtonState, MouseOverIsForFlatEnabledButtonsAndSurvivesDragsOutside) {
    SpeedButtonStateMachine button;
    // Both arguments must be true for the mouse-over look to begin.
    EXPECT_FALSE(button.Enter(false, true));
    EXPECT_FALSE(button.Enter(true, false));
    EXPECT_TRUE(button.Enter(true, true));
    button.Press();
    // While the button is pressed, leaving does not end the mouse-over. The release outside does
    // that afterwards.
    EXPECT_FALSE(button.Leave(true, true));
    EXPECT_TRUE(button.MouseOver());
    button.Release(false);
    EXPECT_FALSE(button.MouseOver()) << "released without a group";
}
