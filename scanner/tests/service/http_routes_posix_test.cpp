// The routes of the service over a real loopback connection: exact bytes, status codes and
// content types.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "raw_http.h"
#include "test_server.h"

namespace vantrel {
namespace {

using test::get;
using test::TestServer;

// Each call of the listing hook returns a fresh copy of the drives. The scan hook returns at once
// without touching the state, so after an accepted start the state goes on saying that a scan
// runs.
ServiceHooks driveHooks(std::vector<Drive> drives) {
  ServiceHooks hooks;
  hooks.listDrives = [drives] { return Result<std::vector<Drive>>(drives); };
  hooks.runScan = [](Drive) {};
  return hooks;
}

TEST(FixedRoutes, PingAndShowAnswerTheirExactBytes) {
  // Declared before the server, so it outlives the hook that refers to it. The test sends a single
  // show request, because a second set_value on the same promise would throw.
  std::promise<void> shown;
  ServiceHooks hooks;
  hooks.showWindow = [&] { shown.set_value(); };
  TestServer server(hooks);

  for (const std::string method : {"GET", "POST"}) {
    const auto ping =
        test::exchangeOnce(server.port(), test::makeRequest(server.port(), method, "/api/ping"));
    ASSERT_TRUE(ping) << method;
    EXPECT_EQ(ping->status, 200);
    EXPECT_EQ(ping->header("content-type"), "application/json");
    EXPECT_EQ(ping->body, R"({"ok":true,"version":"0.3.6-mvp"})");
  }

  const auto show =
      test::exchangeOnce(server.port(), test::makeRequest(server.port(), "POST", "/api/show"));
  ASSERT_TRUE(show);
  EXPECT_EQ(show->status, 200);
  EXPECT_EQ(show->header("content-type"), "application/json");
  EXPECT_EQ(show->body, R"({"ok":true})");
  // The reply does not prove that the hook has run yet, so the test gives it up to five seconds.
  EXPECT_EQ(shown.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST(FixedRoutes, StatusBeforeAnyScanIsTheZeroState) {
  TestServer server(ServiceHooks{});
  const auto status = get(server.port(), "/api/status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
  EXPECT_EQ(status->header("content-type"), "application/json; charset=utf-8");
  // The comparison is byte for byte, so it fixes the key order, the null for a missing item list
  // and the final newline. There is no "error" key at all while the error is empty.
  EXPECT_EQ(status->body,
            R"({"running":false,"done":false,"device":"","filesystem":"","phase":"","progress":0,)"
            R"("found":0,"verified":0,"previewable":0,"damaged":0,"items":null,"token":"",)"
            R"("result_url":""})"
            "\n");
}

TEST(FixedRoutes, StatusWritesTheWholeRecord) {
  TestServer server(ServiceHooks{});
  {
    // The block ends the lock before the request goes out. Keeping it would block a status handler
    // that needs the same mutex, and the test would wait on itself.
    std::unique_lock lock(stateMu);
    state.Done = true;
    state.Error = "<失败>";
    state.Filesystem = "FAT32";
    state.Progress = 100;
    state.Found = 1;
    // The fourth and sixth fields are empty on purpose: the expected item has name, size, kind and
    // status only, so empty ones are left out rather than written as "".
    state.Items = std::vector<Item>{{"a&b.jpg", 12, "图片", "", "已删除", ""}};
    state.Token = "T1";
  }
  const auto status = get(server.port(), "/api/status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->body,
            R"({"running":false,"done":true,"error":"\u003c失败\u003e","device":"",)"
            R"("filesystem":"FAT32","phase":"","progress":100,"found":1,"verified":0,)"
            R"("previewable":0,"damaged":0,"items":[{"name":"a\u0026b.jpg","size":12,)"
            R"("kind":"图片","status":"已删除"}],"token":"T1","result_url":""})"
            "\n");
}

TEST(FixedRoutes, UnknownPathsAndWrongMethodsGetPlainTextErrors) {
  TestServer server(ServiceHooks{});
  // Near misses of real routes: a trailing slash, another letter case, a bare prefix. Routes match
  // exactly, so "/api/ping/" is not "/api/ping", and "/preview" without its slash is not a
  // preview.
  for (const std::string path :
       {"/index.html", "/api", "/api/", "/api/nope", "/api/ping/", "/API/ping", "/preview"}) {
    const auto reply = get(server.port(), path);
    ASSERT_TRUE(reply) << path;
    EXPECT_EQ(reply->status, 404) << path;
    EXPECT_EQ(reply->header("content-type"), "text/plain; charset=utf-8") << path;
    EXPECT_EQ(reply->body, "404 page not found\n") << path;
  }
  // Methods the HTTP library does not route itself (unknown ones, CONNECT, TRACE) and method
  // names in another letter case are no POST either.
  for (const std::string method :
       {"GET", "PUT", "DELETE", "OPTIONS", "BREW", "X", "M-SEARCH", "CONNECT", "TRACE", "post"}) {
    const auto reply =
        test::exchangeOnce(server.port(), test::makeRequest(server.port(), method, "/api/start"));
    ASSERT_TRUE(reply) << method;
    EXPECT_EQ(reply->status, 405) << method;
    EXPECT_EQ(reply->header("content-type"), "text/plain; charset=utf-8") << method;
    EXPECT_EQ(reply->body, "POST only\n") << method;
  }
  // An escape that does not decode is a bad request, not an unknown path: 400 and not 404.
  const auto broken = get(server.port(), "/api/ping%zz");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 400);
}

TEST(RequestForms, AnyMethodReachesTheRoutes) {
  TestServer server(ServiceHooks{});
  const int port = server.port();
  // Made-up and rare methods get the same bytes as GET, so ping does not look at the method; only
  // the start route insists on POST.
  for (const std::string method : {"BREW", "X", "PROPFIND", "TRACE"}) {
    const auto ping = test::exchangeOnce(port, test::makeRequest(port, method, "/api/ping"));
    ASSERT_TRUE(ping) << method;
    EXPECT_EQ(ping->status, 200) << method;
    EXPECT_EQ(ping->body, R"({"ok":true,"version":"0.3.6-mvp"})") << method;
  }
  const auto page = test::exchangeOnce(port, test::makeRequest(port, "BREW", "/"));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->header("content-type"), "text/html; charset=utf-8");

  // The body of such a request is read by its length, so the next request on the connection
  // starts where it should.
  test::Connection connection(port);
  ASSERT_TRUE(connection.ok());
  // Both requests go out in one write. The first one's body is made to look like the end of a
  // request line: a server that skipped the body length would parse "index=1 HTTP/1.1" as the next
  // request, and the second reply would not be the status.
  ASSERT_TRUE(connection.send(
      test::makeRequest(port, "BREW", "/api/start", "", "index=1 HTTP/1.1\r\n\r\n") +
      test::makeRequest(port, "GET", "/api/status")));
  const auto refused = connection.readReply();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 405);
  EXPECT_EQ(refused->body, "POST only\n");
  const auto status = connection.readReply();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
  // The second reply is the status record, and running is still false, so the refused start left
  // no scan behind.
  EXPECT_TRUE(status->body.starts_with(R"({"running":false,)")) << status->body;

  // A method that arrives in pieces.
  test::Connection split(port);
  ASSERT_TRUE(split.ok());
  const std::string request = test::makeRequest(port, "BREW", "/api/ping");
  // The first write carries only "BR", the second starts with "EW /api/ping". The server must wait
  // for the rest of the method before it judges it.
  ASSERT_TRUE(split.send(request.substr(0, 2)));
  ASSERT_TRUE(split.send(request.substr(2)));
  const auto splitPing = split.readReply();
  ASSERT_TRUE(splitPing);
  EXPECT_EQ(splitPing->status, 200);

  // What is no request line at all is still refused.
  for (const std::string line : {"GET\r\n", " /api/ping HTTP/1.1\r\n",
                                 "BR(EW /api/ping HTTP/1.1\r\n", "BREW /api/ping\r\n"}) {
    const auto reply =
        test::exchangeOnce(port, line + "Host: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
    ASSERT_TRUE(reply) << line;
    EXPECT_EQ(reply->status, 400) << line;
  }
}

TEST(RequestForms, AnAbsoluteTargetIsRoutedByItsPath) {
  // Only index 3 is listed, so the two starts below tell a query that was read (2 is not found, 3
  // is accepted) from one that was dropped, which would read as 0.
  Drive usb{3, "Stick", 4096, "usb", "Removable Media", "/dev/sdc"};
  TestServer server(driveHooks({usb}));
  const int port = server.port();
  const std::string self = "127.0.0.1:" + std::to_string(port);

  const auto ping = get(port, "http://" + self + "/api/ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200);
  EXPECT_EQ(ping->body, R"({"ok":true,"version":"0.3.6-mvp"})");
  // Neither target has a path: one ends after the port, the other goes straight on to its query.
  // Both must count as "/", and the upper-case scheme must be recognised.
  for (const std::string& target :
       {"HTTP://" + self, "http://localhost:" + std::to_string(port) + "?x=1"}) {
    const auto page = get(port, target);
    ASSERT_TRUE(page) << target;
    EXPECT_EQ(page->status, 200) << target;
    EXPECT_EQ(page->header("content-type"), "text/html; charset=utf-8") << target;
  }
  const auto missing = get(port, "http://" + self + "/index.html");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  // The query of the absolute target carries the form field like any other.
  const auto notListed = test::postForm(port, "http://" + self + "/api/start?index=2", "");
  ASSERT_TRUE(notListed);
  EXPECT_EQ(notListed->body, "{\"error\":\"drive_not_found\",\"ok\":false}\n");
  // The accepted start comes last because the scan hook never ends its scan; a start sent after it
  // would meet a running scan.
  const auto started = test::postForm(port, "http://" + self + "/api/start?index=3", "");
  ASSERT_TRUE(started);
  EXPECT_EQ(started->body, "{\"ok\":true}\n");

  // The target's authority stands in for Host: it is the name that must be the service's own.
  const auto foreign = test::exchangeOnce(
      port, test::makeRequest(port, "GET",
                              "http://evil.example:" + std::to_string(port) + "/api/status"));
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
  // The reverse of the case above: the target names the service while the Host line names another
  // machine, and the target decides.
  const auto ownTarget = test::exchangeOnce(
      port,
      test::makeRequest(port, "GET", "http://" + self + "/api/ping", "Host: evil.example\r\n"));
  ASSERT_TRUE(ownTarget);
  EXPECT_EQ(ownTarget->status, 200);
}

TEST(FixedRoutes, ThePageCarriesTheVersion) {
  TestServer server(ServiceHooks{});
  // The query plays no part in choosing the route, so both targets give the page.
  for (const std::string target : {"/", "/?lang=zh"}) {
    const auto page = get(server.port(), target);
    ASSERT_TRUE(page) << target;
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->header("content-type"), "text/html; charset=utf-8");
    EXPECT_NE(page->body.find("<title>Vantrel</title>"), std::string::npos);
    EXPECT_NE(page->body.find("0.3.6-mvp"), std::string::npos);
  }
}

TEST(DrivesRoute, ListsDrivesOrPassesTheListingError) {
  Drive usb{1, "SanDisk", 4096, "USB", "Removable Media", "/dev/sdb"};
  {
    TestServer server(driveHooks({usb}));
    const auto reply = get(server.port(), "/api/drives");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header("content-type"), "application/json; charset=utf-8");
    // The drive keys are capitalised, unlike the lower-case keys of the status items. A page that
    // reads them depends on that spelling.
    EXPECT_EQ(reply->body,
              R"({"drives":[{"Index":1,"Model":"SanDisk","Size":4096,"InterfaceType":"USB",)"
              R"("MediaType":"Removable Media","DeviceID":"/dev/sdb"}],"ok":true})"
              "\n");
  }
  {
    ServiceHooks hooks;
    // listedDrives turns an empty list into an error, so the route has a failed listing to pass
    // on.
    hooks.listDrives = [] { return listedDrives({}); };
    TestServer server(hooks);
    const auto reply = get(server.port(), "/api/drives");
    ASSERT_TRUE(reply);
    // A failed listing is still a 200; the caller has to look at "ok" to tell it from a list.
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body,
              R"({"error":"未检测到可访问的物理磁盘，请确认已授予管理员权限","ok":false})"
              "\n");
  }
}

// jsonReply: every text goes through the service's encoder rules.
TEST(DrivesRoute, EncodesTextsWithTheReplyRules) {
  // The NUL case passes its length, 9, because a plain literal would end at the NUL. A cut-off
  // UTF-8 sequence such as a lone \xC3 becomes one replacement character, and \xFF\xFE becomes
  // two, one for each byte. The line separators U+2028 and U+2029 are escaped although JSON allows
  // them raw; the slash is not.
  const struct {
    std::string text;
    std::string encoded;
  } cases[] = {
      {"<script>&", R"("\u003cscript\u003e\u0026")"},
      {"line\nbreak\r\ttab", R"("line\nbreak\r\ttab")"},
      {"quote\" back\\", R"("quote\" back\\")"},
      {std::string("nul\0bell\x07", 9), R"("nul\u0000bell\u0007")"},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"中文 é", "\"中文 é\""},
      {"bad\xC3", "\"bad\xEF\xBF\xBD\""},
      {"\xFF\xFE", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"/slash", R"("/slash")"},
  };
  for (const auto& c : cases) {
    Drive drive{2, c.text, 1, "", "", ""};
    // The drive list is fixed when the hooks are built, so each text needs a server of its own.
    TestServer server(driveHooks({drive}));
    const auto reply = get(server.port(), "/api/drives");
    ASSERT_TRUE(reply);
    // The expected text brings its own quotes and is spliced in where the model's value stands.
    EXPECT_EQ(reply->body, R"({"drives":[{"Index":2,"Model":)" + c.encoded +
                               R"(,"Size":1,"InterfaceType":"","MediaType":"","DeviceID":""}],)"
                               R"("ok":true})"
                               "\n")
        << c.text;
  }
}

TEST(PreviewRoute, HandsTheDecodedPathOverAndPassesTheReplyOn) {
  // Written by the handler and read by the test once the reply is in. It stands before the server
  // so that the reference in the hook stays valid for the server's whole life.
  std::string seen;
  ServiceHooks hooks;
  hooks.preview = [&](std::string_view path) {
    seen = path;
    PreviewReply reply;
    reply.status = 200;
    reply.headers = {{"Content-Type", "image/jpeg"}, {"Cache-Control", "no-store"}};
    reply.body = "JPEG";
    return reply;
  };
  TestServer server(hooks);
  // %2D is a hyphen, and the query is there to be cut off: the hook must see
  // "/preview/thumb-1.jpg" and nothing of "?t=123".
  const auto reply = get(server.port(), "/preview/thumb%2D1.jpg?t=123");
  ASSERT_TRUE(reply);
  EXPECT_EQ(seen, "/preview/thumb-1.jpg");
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->header("content-type"), "image/jpeg");
  // The route adds nothing of its own here: status, headers and body must arrive as the hook set
  // them.
  EXPECT_EQ(reply->header("cache-control"), "no-store");
  EXPECT_EQ(reply->body, "JPEG");
}

}  // namespace
}  // namespace vantrel
