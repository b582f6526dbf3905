/*
 * Checks in tables how JSON from outside is read: names compared without regard to case, values of
 * the wrong type passed over, broken text yielding nothing. The tests go from the name comparison
 * alone to a configuration member, read with readTopLevelMembers and stored with assignMember, and
 * then to a whole session reply through parseRemoteSession. The two readers differ in one rule:
 * the configuration must be a single JSON document to its end, while a session reply is read up to
 * the end of its first value.
 */
#include "scan/lenient_json.h"

#include <gtest/gtest.h>

#include "scan/config.h"
#include "scan/remote_session.h"

namespace vantrel {
namespace {

// Matching covers the whole name, so a prefix, a longer name or a trailing space fails, and ö is
// not taken for o. The Kelvin sign's literal is split in two because a hex escape takes in every
// hex digit that follows, and the e of "en" is one.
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
  // A marker that no case contains as a value, so that a member left alone can be told from one
  // set to the empty string.
  const std::string def = "DEFAULT";
  // Of several matching members the last one holding a string wins: "a" then "b" gives "b", but
  // "a" then {} keeps "a". Members of nested objects do not count. A byte order mark or text after
  // the object voids the document, even when the member came before the error, while an invalid
  // UTF-8 byte only turns into U+FFFD.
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
    // Starts from the default in each case, since assignMember leaves the target untouched when no
    // usable member is found.
    std::string url = def;
    assignMember(readTopLevelMembers(c.text, JsonInput::wholeDocument), "create_url", url);
    EXPECT_EQ(url, c.want) << c.text;
  }
}

// Valid JSON is never refused: a lone surrogate escape reads as U+FFFD, and a number of any
// size is taken (as a number it is the wrong type for every member we read). Rewriting those
// must not make text that is not JSON parse.
TEST(ConfigDocument, ValidJsonIsNeverRefused) {
  const std::string def = "DEFAULT";
  const std::string replacement = "\xEF\xBF\xBD";
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {R"({"create_url":"a\ud800b"})", "a" + replacement + "b"},
      {R"({"create_url":"\uDBFF"})", replacement},
      {R"({"create_url":"\udc00x"})", replacement + "x"},
      {R"({"create_url":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},
      {R"({"create_url":"\ud800\ud83d\ude00"})", replacement + "\xF0\x9F\x98\x80"},
      {R"({"create_url":"\ud800\u0041"})", replacement + "A"},
      {R"({"create_url":"\ude00\ud83d"})", replacement + replacement},
      {R"({"create_url":"\\ud800"})", "\\ud800"},  // an escaped backslash, then plain text
      {R"({"create_url":"x","n":1e999})", "x"},
      {R"({"n":-1E+400,"create_url":"x"})", "x"},
      {R"({"create_url":"x","n":[1e-999,123456789012345678901234567890e300,{"m":1e999}]})",
       "x"},
      {"{\"create_url\":\"x\",\"n\":" + std::string(400, '9') + "}", "x"},
      {R"({"create_url":"x","n":0.5e-3,"i":-0,"j":18446744073709551616})", "x"},
      {R"({"create_url":"1e999"})", "1e999"},
      {R"({"create_url":"a\"1e999"})", "a\"1e999"},
      {R"({"create_url":1e999})", def},  // the wrong type, like any number
      {R"({"create_url\ud800":"x"})", def},
      {"1e999", def},
      // Still not JSON.
      {R"({"create_url":"x","n":1e999x})", def},
      {R"({"create_url":"x","n":1e999.5})", def},
      {R"({"create_url":"x","n":01})", def},
      {R"({"create_url":"x","n":-01})", def},
      {R"({"create_url":"x","n":1.})", def},
      {R"({"create_url":"x","n":.5})", def},
      {R"({"create_url":"x","n":1e})", def},
      {R"({"create_url":"x","n":-})", def},
      {R"({"create_url":"x","n":+1})", def},
      {R"({"create_url":"x","n":1 2})", def},
      {R"({"create_url":"x","s":"\u12"})", def},
      {R"({"create_url":"x","s":"\ud80"})", def},
      {R"({"create_url":"x","s":"\ud800)", def},
  };
  for (const Case& c : cases) {
    std::string url = def;
    assignMember(readTopLevelMembers(c.text, JsonInput::wholeDocument), "create_url", url);
    EXPECT_EQ(url, c.want) << c.text;
  }
}

TEST(SessionReply, ReadsTheFirstValueWithTheSameRules) {
  // The expected values are the ok flag, token, report address and result address. Only a JSON
  // true sets the flag; "true", 1 and 1e999 leave it false without spooling the other members. A
  // token of "a", "b", then 7 gives "b". An object that never closes gives the empty session,
  // though its token was already complete.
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
      {R"({"ok":true,"token":"T\udfff","n":1e999,"result_url":"U"})",
       {true, "T\xEF\xBF\xBD", "", "U"}},
      {R"({"ok":1e999,"token":"T"} 1e999 \ud800)", {false, "T", "", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseRemoteSession(c.body), c.want) << c.body;
}

TEST(SessionReply, DeepNestingIsReadWithoutBuildingADocument) {
  // 200000 levels would take as many nested calls from a reader that recurses per bracket, enough
  // to exhaust a usual stack. As the outermost value the arrays give the empty session; as an
  // unused member they must be skipped without losing the token before them.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_EQ(parseRemoteSession(deep), RemoteSession{});
  const std::string inside = R"({"token":"T","x":)" + deep + "}";
  EXPECT_EQ(parseRemoteSession(inside).Token, "T");
}

}  // namespace
}  // namespace vantrel
