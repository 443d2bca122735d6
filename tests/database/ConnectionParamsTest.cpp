/*
 * Checks the lines that show the connection parameters: five "name=value" entries in a fixed
 * order, with eight asterisks in place of the password, so that neither its text nor its length
 * can be read from them.
 */
#include "database/ConnectionParams.h"

#include <gtest/gtest.h>

namespace {

TEST(ConnectionParams, ParameterLinesWithholdThePassword) {
    ConnectionParams params;
    params.database = "srv01/3051:/data/ditta.fdb";
    params.userName = "SYSDBA";
    params.password = "s3gr3t0";
    params.serverCharSet = "WIN1252";
    params.sqlDialect = "3";
    std::vector<std::string> lines = params.ParameterLines();
    EXPECT_EQ(lines,
              (std::vector<std::string>{"Database=srv01/3051:/data/ditta.fdb", "User_Name=SYSDBA",
                                        "Password=********", "ServerCharSet=WIN1252", "SQLDialect=3"}));

    params.password.clear(); // an empty password looks the same
    EXPECT_EQ(params.ParameterLines()[2], "Password=********");
}

} // namespace
