/*
 * Runs the session client against a fake HTTP service and checks both directions: the session made
 * from a reply and the requests the service recorded. The fixture points the shared config at the
 * service, so a test sets the reply first, then calls createRemoteSession or reportRemote, then
 * looks at the outcome. Failures show up as an empty session, never as an exception. The last test
 * needs no service: it gives reportBody fixed times and compares the text byte for byte.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "fake_session_service.h"
#include "scan/config.h"
#include "scan/remote_session.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using test::FakeSessionService;

constexpr const char* kSessionJson =
    R"({"ok":true,"token":"VT-1","report_url":"http://r/report","result_url":"https://w/r/VT-1"})";

// GoogleTest builds a new fixture for each test, so no recorded request or reply carries over, and
// SetUp puts the address back after a test that changed config.CreateURL.
class RemoteSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { config.CreateURL = service.createURL(); }
  FakeSessionService service;
};

TEST_F(RemoteSessionTest, PostsAnEmptyBodyWithOnlyTheUserAgent) {
  service.setReply({.body = kSessionJson});
  const RemoteSession session = createRemoteSession();
  EXPECT_EQ(session, (RemoteSession{true, "VT-1", "http://r/report", "https://w/r/VT-1"}));

  const auto requests = service.requestsTo("/api/create.php");
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.body, "");
  // The empty POST still states its length of 0, so the service need not wait for a body.
  EXPECT_EQ(r.header("Content-Length"), "0");
  EXPECT_EQ(r.header("User-Agent"), "Vantrel/0.3.6-mvp");
  EXPECT_FALSE(r.hasHeader("Content-Type"));
  EXPECT_FALSE(r.hasHeader("Accept"));
}

// The body alone decides: a 500 with a valid object gives a full session, and a 200 with HTML
// gives the empty one.
TEST_F(RemoteSessionTest, ReadsTheReplyWhateverTheStatus) {
  struct Case {
    int status;
    std::string body;
    RemoteSession want;
  } cases[] = {
      {500, kSessionJson, {true, "VT-1", "http://r/report", "https://w/r/VT-1"}},
      {404, R"({"ok":false,"token":"T"})", {false, "T", "", ""}},
      {200, "<html>oops</html>", {}},
      {200, "", {}},
      {503, R"({"ok":true,"token":"T"} and then some text)", {true, "T", "", ""}},
  };
  for (const Case& c : cases) {
    service.setReply({.status = c.status, .body = c.body});
    EXPECT_EQ(createRemoteSession(), c.want) << c.status << " " << c.body;
  }
}

TEST_F(RemoteSessionTest, AReplyLargerThanTheBoundKeepsAFirstValueThatFits) {
  // 3 << 20 is 3145728 bytes of padding. Here it follows the closed object, so cutting the reply
  // loses only spaces; in the second reply it lies inside the token, and the cut leaves an
  // unfinished value.
  service.setReply({.body = std::string(R"({"ok":true,"token":"T"})") + std::string(3 << 20, ' ')});
  EXPECT_EQ(createRemoteSession().Token, "T");
  // The first value does not end within the bound: no session.
  service.setReply({.body = R"({"ok":true,"token":")" + std::string(3 << 20, 'x') + "\"}"});
  EXPECT_EQ(createRemoteSession(), RemoteSession{});
}

TEST_F(RemoteSessionTest, UnusableAddressesGiveTheEmptySession) {
  // The literals are wrapped in std::string because a braced list needs one element type and the
  // last address is a built string.
  for (const std::string& url :
       {std::string(""), std::string("not a url"), std::string("file:///etc/hostname"),
        "http://127.0.0.1:" + std::to_string(test::closedLoopbackPort()) + "/api/create.php"}) {
    config.CreateURL = url;
    EXPECT_EQ(createRemoteSession(), RemoteSession{}) << url;
  }
}

// Both slow cases take the whole 8 s budget.
TEST_F(RemoteSessionTest, ASlowServiceIsGivenUpAfterEightSeconds) {
  // The reply would come at 8.6 s, after the 8 s budget but before the 9 s limit below. A client
  // without a deadline would therefore return a session and fail the first check.
  service.setReply({.body = kSessionJson, .delay = 8600ms});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(createRemoteSession(), RemoteSession{});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 7900ms);
  EXPECT_LT(took, 9000ms);
}

TEST_F(RemoteSessionTest, AReplyWhoseConnectionHangsAfterTheValueIsStillUsed) {
  // The whole value arrives at once and only the connection stays open, so running out of time
  // must not discard the bytes already received.
  service.setReply({.body = kSessionJson, .holdAfterBody = 8600ms});
  EXPECT_EQ(createRemoteSession().Token, "VT-1");
}

TEST_F(RemoteSessionTest, ReportIsSentOnlyWithOkAndAReportAddress) {
  ScanState finished;
  finished.Filesystem = "FAT32";
  // Set to now so that the report shows 0 elapsed seconds, provided it is built within a second.
  finished.StartedAt = std::chrono::steady_clock::now();
  const Drive drive{2, "Model", 1024, "USB", "Removable Media", "/dev/x"};
  // Each of these two calls lacks one condition, first the ok flag, then the address, so the empty
  // list shows that both are required.
  reportRemote({false, "T", service.reportURL(), "U"}, drive, finished);
  reportRemote({true, "T", "", "U"}, drive, finished);
  EXPECT_TRUE(service.requestsTo("/report").empty());

  reportRemote({true, "T<&>", service.reportURL(), "U"}, drive, finished);
  const auto reports = service.requestsTo("/report");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].method, "POST");
  EXPECT_EQ(reports[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(reports[0].hasHeader("User-Agent"));
  EXPECT_EQ(reports[0].body,
            R"({"capacity_bytes":1024,"damaged_files":0,"damaged_images":0,"device":"Model",)"
            R"("elapsed_seconds":0,"filesystem":"FAT32","found_files":0,"found_images":0,)"
            R"("previewable_files":0,"previewable_images":0,"scanned_bytes":1024,)"
            R"("scanner_version":"0.3.6-mvp","status":"completed","token":"T\u003c\u0026\u003e",)"
            R"("verified_files":0})");
}

// The counters for files and images come from the same field, so Found = 7 appears twice.
TEST(ReportBody, HasTheFifteenMembersInByteOrder) {
  ScanState s;
  s.Filesystem = "exFAT";
  s.Found = 7;
  s.Verified = 3;
  s.Previewable = 2;
  s.Damaged = 1;
  s.Device = "ignored: the drive's model is reported";
  s.StartedAt = std::chrono::steady_clock::time_point(100s);
  // The size is 2^64 - 1, which a signed integer or a double could not carry exactly. The model
  // holds U+2028, which must come out escaped like the angle brackets.
  const Drive drive{3, "SD \xE2\x80\xA8<Card>", 18446744073709551615ull, "SD", "", "d"};
  const RemoteSession session{true, "tok\"en", "http://r", "http://u"};
  // The end time is passed in, so the result does not depend on the clock: 61999 ms is cut to 61
  // s, not rounded to 62.
  const std::string body =
      reportBody(session, drive, s, std::chrono::steady_clock::time_point(100s + 61999ms));
  EXPECT_EQ(body,
            R"({"capacity_bytes":18446744073709551615,"damaged_files":1,"damaged_images":1,)"
            R"("device":"SD \u2028\u003cCard\u003e","elapsed_seconds":61,"filesystem":"exFAT",)"
            R"("found_files":7,"found_images":7,"previewable_files":2,"previewable_images":2,)"
            R"("scanned_bytes":18446744073709551615,"scanner_version":"0.3.6-mvp",)"
            R"("status":"completed","token":"tok\"en","verified_files":3})");
  EXPECT_NE(reportBody(session, drive, s, std::chrono::steady_clock::time_point(100s + 999ms))
                .find(R"("elapsed_seconds":0,)"),
            std::string::npos)
      << "under a second reports 0";
}

}  // namespace
}  // namespace vantrel
