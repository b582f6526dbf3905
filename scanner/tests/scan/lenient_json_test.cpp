#include "scan/lenient_json.h"

#include <gtest/gtest.h>

#include "scan/config.h"
#include "scan/remote_session.h"

namespace vantrel {
namespace {

TEST(MemberNameMatches, IgnoresLetterCaseLikeSimpleFolding) {
  struct Case {
    std::string name;
    bool match;
  } cases[] = {
      {"token", true},
      {"TOKEN", true},
      {"ToKeN", true},
      {"to\xE2\x84\xAA"
       "en",
       true},  // Kelvin sign folds to k
      {"token ", false},
      {"toke", false},
      {"tokens", false},
      {"t\xC3\xB6ken", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(memberNameMatches(c.name, "token"), c.match) << c.name;
  EXPECT_TRUE(memberNameMatches("RE\xC5\xBFULT_URL", "result_url"));  // long s folds to s
  EXPECT_FALSE(memberNameMatches("result-url", "result_url"));
}

// The configuration reads the whole document: anything but one valid JSON object (after
// white space) leaves the default.
TEST(ConfigDocument, FollowsTheLenientRecordRules) {
  const std::string def = "DEFAULT";
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {R"({"create_url":"http://a/api/create.php"})", "http://a/api/create.php"},
      {R"(  {"CREATE_URL":"upper"} )", "upper"},
      {"\n{\"Create_Url\":\"mixed\"}\n", "mixed"},
      {R"({"create_url":5})", def},
      {R"({"create_url":null})", def},
      {R"({"create_url":true})", def},
      {R"({"create_url":["x"]})", def},
      {R"({"create_url":""})", ""},
      {R"({"create_url":"a","Create_URL":"b"})", "b"},
      {R"({"create_url":"a","CREATE_URL":{}})", "a"},
      {R"({"create_url":"a","other":[1,{"create_url":"nested"}]})", "a"},
      {R"({"x":{"create_url":"nested"}})", def},
      {R"({"create_url":"a"} trailing)", def},
      {R"({"create_url":"a"}{"create_url":"b"})", def},
      {R"({"create_url":"a",)", def},
      {R"({"create_url":"a","bad":01})", def},
      {R"(["create_url","a"])", def},
      {R"("create_url")", def},
      {"", def},
      {"\xEF\xBB\xBF{\"create_url\":\"bom\"}", def},
      {R"({"create_url":"\u00e9\u003c"})", "\xC3\xA9<"},
      {"{\"create_url\":\"bad\xFFutf8\"}", "bad\xEF\xBF\xBDutf8"},
  };
  for (const Case& c : cases) {
    std::string url = def;
    assignMember(readTopLevelMembers(c.text, JsonInput::wholeDocument), "create_url", url);
    EXPECT_EQ(url, c.want) << c.text;
  }
}

TEST(SessionReply, ReadsTheFirstValueWithTheSameRules) {
  struct Case {
    std::string body;
    RemoteSession want;
  } cases[] = {
      {R"({"ok":true,"token":"T","report_url":"R","result_url":"U"})", {true, "T", "R", "U"}},
      {R"({"OK":true,"Token":"T","REPORT_URL":"R","Result_Url":"U","extra":1})",
       {true, "T", "R", "U"}},
      {R"({"ok":true,"token":"T"} <html>not json</html>)", {true, "T", "", ""}},
      {R"({"ok":true,"token":"T"}{"token":"second"})", {true, "T", "", ""}},
      {R"({"ok":"true","token":5,"result_url":"U"})", {false, "", "", "U"}},
      {R"({"ok":1,"token":null,"report_url":{}})", {}},
      {R"({"token":"a","TOKEN":"b","Token":7})", {false, "b", "", ""}},
      {R"({"ok":true,"token":"T")", {}},
      {R"([{"ok":true,"token":"T"}])", {}},
      {"<html>500 Internal Server Error</html>", {}},
      {"", {}},
      {"   ", {}},
      {"null", {}},
      {R"({"ok":false,"token":"T","result_url":"U"})", {false, "T", "", "U"}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseRemoteSession(c.body), c.want) << c.body;
}

TEST(SessionReply, DeepNestingIsReadWithoutBuildingADocument) {
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_EQ(parseRemoteSession(deep), RemoteSession{});
  const std::string inside = R"({"token":"T","x":)" + deep + "}";
  EXPECT_EQ(parseRemoteSession(inside).Token, "T");
}

}  // namespace
}  // namespace vantrel
