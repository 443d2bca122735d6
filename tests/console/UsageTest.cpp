#include "console/Usage.h"
#include "console/ConsoleAnswers.h"

#include <gtest/gtest.h>
#include <regex>
#include <set>

// The usage and the options the console takes change together: every option is described, and
// nothing is described that the console would refuse as unknown.
TEST(Usage, DescribesExactlyTheOptionsTheConsoleKnows) {
    const std::string usage = UsageText();
    std::set<std::string> described;
    const std::regex option("--([a-z][a-z-]*)");
    for (auto match = std::sregex_iterator(usage.begin(), usage.end(), option);
         match != std::sregex_iterator(); ++match)
        described.insert((*match)[1]);
    ASSERT_EQ(described.erase("help"), 1u);

    const std::vector<std::string> names = ConsoleAnswers::OptionNames();
    EXPECT_EQ(described, std::set<std::string>(names.begin(), names.end()));
}
