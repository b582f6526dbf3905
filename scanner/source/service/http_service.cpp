#include "service/http_service.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include "common/json_writer.h"
#include "common/text.h"
#include "service/form.h"
#include "service/global_scan_report.h"
#include "service/loopback_server.h"
#include "service/private_dir.h"
#include "service/socket_error.h"
#include "service/status_cache.h"
#include "service/ui_template.h"

namespace vantrel {
namespace {

constexpr std::string_view plainText = "text/plain; charset=utf-8";
constexpr std::string_view jsonContentType = "application/json; charset=utf-8";
constexpr std::string_view previewPrefix = "/preview/";
constexpr std::string_view driveZeroRefusal =
    "为防止误操作，MVP 禁止扫描疑似系统盘 PhysicalDrive0。";
// Request bodies are only ever a short form; this bounds what a client can make us hold.
constexpr std::size_t maxRequestBody = 10 * 1024 * 1024;

// The request target split into the parts the routes use. A target in absolute form
// ("http://127.0.0.1:17891/api/ping", as clients send it to a proxy) names the same resource as
// its path and query, and its authority takes the place of the Host header.
struct Target {
  std::optional<std::string_view> authority;  // only for the absolute form
  std::string_view path;                      // as sent, still percent-encoded
  std::string_view query;
};

Target splitTarget(std::string_view target) {
  constexpr std::string_view scheme = "http://";
  Target parts;
  if (target.size() >= scheme.size() &&
      equalsIgnoreAsciiCase(target.substr(0, scheme.size()), scheme)) {
    const std::string_view rest = target.substr(scheme.size());
    const std::size_t authorityEnd = std::min(rest.find_first_of("/?"), rest.size());
    parts.authority = rest.substr(0, authorityEnd);
    target = rest.substr(authorityEnd);
    if (target.empty() || target.front() == '?') parts.path = "/";
  }
  const std::size_t question = target.find('?');
  if (parts.path.empty()) parts.path = target.substr(0, question);
  if (question != std::string_view::npos) parts.query = target.substr(question + 1);
  return parts;
}

void plainReply(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  res.set_content(std::string(text) + "\n", std::string(plainText));
}

void notFound(httplib::Response& res) {
  plainReply(res, 404, "404 page not found");
}

// `jsonReply`: the compact JSON text and one line break.
void jsonReply(httplib::Response& res, std::string json) {
  json += '\n';
  res.set_content(std::move(json), std::string(jsonContentType));
}

void jsonError(httplib::Response& res, std::string_view error) {
  JsonWriter json;
  json.beginObject().key("error").string(error).key("ok").boolean(false).endObject();
  jsonReply(res, json.take());
}

// Runs `task` on a thread of its own; false when the system gives no thread.
bool startTask(std::function<void()> task) {
  try {
    std::thread(std::move(task)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

class Routes {
 public:
  explicit Routes(ServiceHooks hooks) : hooks_(std::move(hooks)) {}

  // Set once the listening port is known; read-only while requests are served.
  void setPort(int port) {
    const std::string suffix = ":" + std::to_string(port);
    ownHosts_ = {"127.0.0.1" + suffix, "localhost" + suffix};
    ownOrigins_ = {"http://127.0.0.1" + suffix, "http://localhost" + suffix};
  }

  // A page of another site can reach the loopback service by giving its own host name the
  // address 127.0.0.1 (DNS rebinding): its requests then carry that name in Host.
  bool hostAllowed(const httplib::Request& req) const {
    const std::optional<std::string_view> authority = splitTarget(req.target).authority;
    if (!authority && !req.has_header("Host")) return true;
    const std::string host = authority ? std::string(*authority) : req.get_header_value("Host");
    return std::ranges::any_of(
        ownHosts_, [&](const std::string& own) { return equalsIgnoreAsciiCase(host, own); });
  }

  void dispatch(const httplib::Request& req, httplib::Response& res) {
    const auto path = percentDecode(splitTarget(req.target).path, false);
    if (!path) return plainReply(res, 400, "400 Bad Request");
    if (*path == "/api/ping") return pingHandler(res);
    if (*path == "/api/show") return showHandler(res);
    if (*path == "/api/drives") return drivesHandler(res);
    if (*path == "/api/start") return startHandler(req, res);
    if (*path == "/api/status") return statusHandler(res);
    if (path->starts_with(previewPrefix)) return previewRoute(*path, res);
    uiHandler(*path, res);
  }

 private:
  void uiHandler(std::string_view path, httplib::Response& res) {
    if (path != "/") return notFound(res);
    res.set_content(uiTemplate().execute(version), "text/html; charset=utf-8");
  }

  void pingHandler(httplib::Response& res) {
    res.set_content(R"({"ok":true,"version":")" + std::string(version) + R"("})",
                    "application/json");
  }

  void showHandler(httplib::Response& res) {
    if (hooks_.showWindow) startTask(hooks_.showWindow);
    res.set_content(R"({"ok":true})", "application/json");
  }

  void drivesHandler(httplib::Response& res) {
    const auto drives = hooks_.listDrives();
    if (!drives) return jsonError(res, drives.error().text());
    JsonWriter json;
    json.beginObject().key("drives").beginArray();
    for (const Drive& drive : *drives) writeDriveJson(json, drive);
    json.endArray().key("ok").boolean(true).endObject();
    jsonReply(res, json.take());
  }

  void startHandler(const httplib::Request& req, httplib::Response& res) {
    if (req.method != "POST") return plainReply(res, 405, "POST only");
    // A page of any site may post a form here; browsers name that page in Origin.
    if (req.has_header("Origin") && !ownOrigin(req.get_header_value("Origin"))) {
      return plainReply(res, 403, "403 forbidden");
    }

    Drive chosen;
    const auto field = [&](std::string_view name) {
      return formValue(req.get_header_value("Content-Type"), req.body,
                       splitTarget(req.target).query, name);
    };
    // Exactly "1" asks for the deep scan; any other value, or none, for the normal one.
    const bool deep = field("deep") == "1";
    {
      // Held across the disk listing so that two starts cannot both pass the running test.
      std::unique_lock lock(stateMu);
      if (state.Running) return jsonError(res, "scan_running");
      const std::int64_t index = parseIndex(field("index").value_or(""));
      const auto drives = hooks_.listDrives();
      if (!drives) return jsonError(res, drives.error().text());
      const auto found = std::ranges::find(*drives, index, &Drive::Index);
      if (found == drives->end()) return jsonError(res, "drive_not_found");
      if (index == 0 && !equalsIgnoreAsciiCase(found->InterfaceType, "USB")) {
        return jsonError(res, driveZeroRefusal);
      }
      recreatePrivateDirectory(runDir());
      chosen = *found;
      state = ScanState{};
      state.Running = true;
      state.Device = chosen.Model;
      state.Phase = "正在识别文件系统…";
      state.Progress = 3;
      state.StartedAt = std::chrono::steady_clock::now();
    }
    const auto& run = deep && hooks_.runDeepScan ? hooks_.runDeepScan : hooks_.runScan;
    if (!startTask([job = run, chosen] { job(chosen); })) {
      // The scan never ran: end it as a failed one rather than leave it running for ever.
      std::unique_lock lock(stateMu);
      state.Running = false;
      state.Done = true;
      state.Error = "scan task could not be started";
    }
    jsonReply(res, R"({"ok":true})");
  }

  void statusHandler(httplib::Response& res) {
    std::string json;
    {
      // The whole record is encoded in one hold of the read lock, so a reply never mixes two
      // moments of a scan; the socket write happens after the lock is released.
      std::shared_lock lock(stateMu);
      json = statusCache_.json(state);
    }
    jsonReply(res, std::move(json));
  }

  void previewRoute(std::string_view decodedPath, httplib::Response& res) {
    if (!hooks_.preview) return notFound(res);
    PreviewReply reply = hooks_.preview(decodedPath);
    res.status = reply.status;
    std::string contentType;
    for (auto& [name, value] : reply.headers) {
      if (equalsIgnoreAsciiCase(name, "Content-Type")) {
        contentType = value;
      } else {
        res.set_header(name, value);
      }
    }
    res.set_content(std::move(reply.body), contentType);
  }

  bool ownOrigin(const std::string& origin) const {
    return std::ranges::any_of(
        ownOrigins_, [&](const std::string& own) { return equalsIgnoreAsciiCase(origin, own); });
  }

  ServiceHooks hooks_;
  StatusCache statusCache_;
  std::vector<std::string> ownHosts_;
  std::vector<std::string> ownOrigins_;
};

}  // namespace

struct HttpService::Impl {
  explicit Impl(ServiceOptions opts) : options(std::move(opts)), routes(options.hooks) {
    server.set_payload_max_length(maxRequestBody);
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (routes.hostAllowed(req)) return httplib::Server::HandlerResponse::Unhandled;
      plainReply(res, 403, "403 forbidden");
      return httplib::Server::HandlerResponse::Handled;
    });
    // No route is tied to a method: the handlers test the method where it matters.
    const std::string anyPath = "[\\s\\S]*";
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      routes.dispatch(req, res);
    };
    server.Get(anyPath, handler);
    server.Post(anyPath, handler);
    server.Put(anyPath, handler);
    server.Patch(anyPath, handler);
    server.Delete(anyPath, handler);
    server.Options(anyPath, handler);
  }

  ServiceOptions options;
  Routes routes;
  LoopbackServer server;
  int boundPort = -1;
};

HttpService::HttpService(ServiceOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

HttpService::~HttpService() {
  stop();
}

Result<int> HttpService::bind() {
  const std::string where = impl_->options.host + ":" + std::to_string(impl_->options.port);
  clearSocketError();
  const int port = impl_->options.port == 0
                       ? impl_->server.bind_to_any_port(impl_->options.host)
                       : (impl_->server.bind_to_port(impl_->options.host, impl_->options.port)
                              ? impl_->options.port
                              : -1);
  if (port < 0) {
    const std::string reason = lastSocketErrorText();
    return fail("listen " + where + ": " + (reason.empty() ? "cannot listen" : reason));
  }
  impl_->boundPort = port;
  impl_->routes.setPort(port);
  return port;
}

Status HttpService::serve() {
  if (impl_->boundPort < 0) {
    if (auto bound = bind(); !bound) return fail(bound.error());
  }
  if (!impl_->server.listen_after_bind()) {
    return fail("serving on " + impl_->options.host + ":" + std::to_string(impl_->boundPort) +
                " ended: the listener failed");
  }
  return {};
}

void HttpService::stop() {
  impl_->server.stopListening();
}

}  // namespace vantrel
