#pragma once
// The local HTTP service: the routes of the page and the JSON API on the loopback address.
//
// What the service starts or asks of other parts comes in through ServiceHooks, so the HTTP
// layer is tested with stand-ins and the program wires the real parts in one place.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/app.h"
#include "common/error.h"
#include "disk/drive.h"
#include "validate/preview_route.h"

namespace vantrel {

struct ServiceHooks {
  // Lists the disks (enumerateDrives in the program).
  std::function<Result<std::vector<Drive>>()> listDrives = enumerateDrives;
  // Runs one accepted scan to its end (scanDrive); called on a thread of its own.
  std::function<void(Drive)> runScan;
  // Runs an accepted deep scan (form field deep=1: scanDriveDeep); runScan when not set.
  std::function<void(Drive)> runDeepScan;
  // Shows or launches the app window; called on a thread of its own for each /api/show.
  std::function<void()> showWindow;
  // Answers a /preview/ request from its percent-decoded path (previewHandler).
  std::function<PreviewReply(std::string_view)> preview;
};

struct ServiceOptions {
  std::string host = std::string(serviceHost);
  // The product always listens on servicePort; tests pass 0 for any free port.
  int port = servicePort;
  ServiceHooks hooks;
};

class HttpService {
 public:
  explicit HttpService(ServiceOptions options);
  ~HttpService();
  HttpService(const HttpService&) = delete;
  HttpService& operator=(const HttpService&) = delete;

  // Opens the listening socket; gives the port it listens on.
  Result<int> bind();
  // Serves until stop() or until the listener fails; returns only then. Binds first if bind()
  // was not called.
  Status serve();
  // Ends serve() (for tests; the product ends with its process).
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel
