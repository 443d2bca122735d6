/*
 * Checks the staged rollout: a product code and a computer name give a draw from 0 to 99, and a
 * release is held back unless its percentage is above that draw. The first test samples
 * RolloutDraw for range, repeatability and spread. The second searches for codes with chosen
 * draws, builds wizard states around them and compares the text RolloutHold returns, where an
 * empty text means the release is taken.
 */
#include "server/ReleaseRollout.h"

#include <array>
#include <gtest/gtest.h>

namespace {

// Pads to at least four digits, so 7 gives VE-0007 and 12345 gives VE-12345: numbers stay distinct
// beyond 9999.
std::string Code(int number) {
    char text[16];
    std::snprintf(text, sizeof text, "VE-%04d", number);
    return text;
}

// A product code whose draw, with that computer, is `draw`.
std::string CodeDrawing(int draw, const std::string& computer) {
    for (int number = 0; number < 100000; ++number)
        if (RolloutDraw(Code(number), computer) == draw)
            return Code(number);
    // ADD_FAILURE marks the test failed without stopping it, so the caller goes on with an empty
    // code.
    ADD_FAILURE() << "no code draws " << draw;
    return {};
}

WizardState Installation(const std::string& productCode, const std::string& computer, int rollout) {
    WizardState state;
    state.ProductCode = productCode;
    state.ComputerName = computer;
    state.VerifiedRelease.emplace();
    state.VerifiedRelease->Rollout = rollout;
    return state;
}

} // namespace

// Ten thousand installations of one computer name: every number from 0 to 99 drawn about as often
// as the others, and each installation draws the same at every run, whatever the case of its names.
TEST(ReleaseRollout, TheDrawIsStableAndSpreadEvenly) {
    std::array<int, 100> drawn{};
    int changedWithTheComputer = 0;
    for (int number = 0; number < 10000; ++number) {
        const std::string code = Code(number);
        int draw = RolloutDraw(code, "PC-CASSA");
        // The draw indexes the array below, so a value out of range has to end the test here.
        ASSERT_GE(draw, 0);
        ASSERT_LT(draw, 100);
        ++drawn[draw];
        EXPECT_EQ(RolloutDraw(code, "PC-CASSA"), draw);
        std::string lower = code;
        lower[0] = 'v';
        EXPECT_EQ(RolloutDraw(lower, "pc-cassa"), draw);
        changedWithTheComputer += RolloutDraw(code, "PC-UFFICIO") != draw;
    }
    for (int draw = 0; draw < 100; ++draw) {
        // 100 expected in each; 60 and 140 are four standard deviations away.
        EXPECT_GT(drawn[draw], 60) << draw;
        EXPECT_LT(drawn[draw], 140) << draw;
    }
    int belowTwenty = 0;
    for (int draw = 0; draw < 20; ++draw)
        belowTwenty += drawn[draw];
    EXPECT_NEAR(belowTwenty, 2000, 200) << "a release at 20% reaches one installation in five";
    // Two independent draws agree about once in 100, so some 9900 of the 10000 should differ.
    EXPECT_GT(changedWithTheComputer, 9700) << "another computer of the same product draws anew";
}

TEST(ReleaseRollout, AReleaseIsTakenBelowItsPercentageOnly) {
    const std::string computer = "PC-CASSA";
    const std::string drawsZero = CodeDrawing(0, computer), draws49 = CodeDrawing(49, computer),
                      draws50 = CodeDrawing(50, computer), draws99 = CodeDrawing(99, computer);
    const std::string held50 =
        "Il rilascio non è ancora distribuito a questa installazione (distribuzione al 50%)";
    // The border is strict: at 50%, draw 49 passes and draw 50 is held. Ignoring the rollout lets
    // even 0% through.
    struct Case {
        std::string code;
        int rollout;
        bool ignore;
        std::string hold;
    } cases[] = {
        {drawsZero, 0, false,
         "Il rilascio non è ancora distribuito a questa installazione (distribuzione al 0%)"},
        {draws99, 0, false,
         "Il rilascio non è ancora distribuito a questa installazione (distribuzione al 0%)"},
        {drawsZero, 50, false, ""},
        {draws49, 50, false, ""},
        {draws50, 50, false, held50},
        {draws99, 50, false, held50},
        {draws99, 99, false,
         "Il rilascio non è ancora distribuito a questa installazione (distribuzione al 99%)"},
        {draws99, 100, false, ""},
        {draws99, 0, true, ""},
        {draws50, 50, true, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RolloutHold(Installation(c.code, computer, c.rollout), c.ignore), c.hold)
            << c.code << " at " << c.rollout << "%" << (c.ignore ? ", ignored" : "");
    // VerifiedRelease stays empty here. Draw 99 would be held at any percentage below 100, so it
    // is the code most likely to show a hold.
    WizardState unsignedRelease;
    unsignedRelease.ProductCode = draws99;
    unsignedRelease.ComputerName = computer;
    EXPECT_EQ(RolloutHold(unsignedRelease, false), "")
        << "without a signed manifest the release is taken as always";
}
