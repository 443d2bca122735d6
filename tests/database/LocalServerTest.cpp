#include "database/LocalServer.h"
#include "common/TextCase.h"

#include <cctype>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

std::string HostName() {
    // The buffer starts zeroed and gethostname gets one byte less than its size, so a long name
    // that is cut off still ends in a zero.
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

std::string LowerCase(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

TEST(LocalServer, ComputerNameIsTheHostNameInUpperCase) {
    // With an empty host name the comparison below could pass without proving anything.
    ASSERT_FALSE(HostName().empty());
    EXPECT_EQ(LocalComputerName(), UpperCase(HostName()));
}

TEST(LocalServer, NamesThatMeanThisComputer) {
    for (const std::string& name : {std::string(), std::string("localhost"), std::string("LocalHost"),
                                    std::string("127.0.0.1"), LowerCase(HostName()), UpperCase(HostName())})
        EXPECT_TRUE(IsLocalServer(name)) << "'" << name << "'";
    for (const std::string& name : {std::string("127.0.0.2"), std::string("srv01"), std::string(" localhost"),
                                    std::string("localhost.localdomain"), HostName() + "x"})
        EXPECT_FALSE(IsLocalServer(name)) << "'" << name << "'";
}

} // namespace
