/*
 * Posts to a local stub server with platform::PostHttp, then checks both ends: what the stub
 * recorded as received and what the reply hands back. The second test covers failures, where the
 * reply carries a reason and an empty body.
 */
#include "platform/HttpPost.h"

#include "support/BackOfficeStub.h"

#include <gtest/gtest.h>

TEST(PostHttp, SendsTheBodyAndHeadersAndHandsBackTheReply) {
    BackOfficeStub stub;
    platform::HttpPostReply reply =
        platform::PostHttp(stub.Address() + "/sendmail", {"Content-Type: application/json", "X-Prova: uno"},
                           "{\"a\":\"è\"}", 30);
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_TRUE(reply.error.empty());
    std::vector<ReceivedRequest> requests = stub.Requests();
    // Stops the test here on any other count, since the checks below index the first request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/sendmail");
    EXPECT_EQ(requests[0].body, "{\"a\":\"è\"}");
    EXPECT_EQ(requests[0].Header("X-Prova"), std::vector<std::string>{"uno"});
    EXPECT_EQ(requests[0].Header("Content-Type"), std::vector<std::string>{"application/json"});
    EXPECT_EQ(reply.body, "{\"result\": \"ok\"}");
}

TEST(PostHttp, AnErrorStatusAndAnotherSchemeFailWithCurlsReason) {
    // The stub is told to answer 500, and that number must appear in the error text.
    BackOfficeStub failing({"--status", "500"});
    platform::HttpPostReply reply = platform::PostHttp(failing.Address() + "/sendmail", {}, "{}", 30);
    EXPECT_FALSE(reply.ok);
    EXPECT_NE(reply.error.find("500"), std::string::npos) << reply.error;
    EXPECT_TRUE(reply.body.empty());

    platform::HttpPostReply file = platform::PostHttp("file:///etc/passwd", {}, "{}", 30);
    EXPECT_FALSE(file.ok);
    EXPECT_TRUE(file.body.empty()) << "nothing of a local file is handed back";
    EXPECT_FALSE(file.error.empty());
}
