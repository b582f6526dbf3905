#include <windows.h>

#include <algorithm>

#include "common/windows_text.h"
#include "disk/device.h"

namespace vantrel {
namespace {

// One ReadFile asks for at most this much; a multiple of 4096 keeps the next request aligned,
// which raw disk devices require.
constexpr std::size_t kMaxReadChunk = 8u << 20;

class WindowsDevice final : public Device {
 public:
  explicit WindowsDevice(HANDLE handle) : handle_(handle) {}
  ~WindowsDevice() override { CloseHandle(handle_); }

  PositionalRead readAt(std::span<std::uint8_t> buffer, std::int64_t offset) override {
    countRead(buffer.size());
    if (offset < 0) return {0, Error::message(windowsErrorText(ERROR_NEGATIVE_SEEK))};
    std::size_t done = 0;
    while (done < buffer.size()) {
      const auto at = static_cast<std::uint64_t>(offset) + done;
      // The handle is synchronous: with an OVERLAPPED offset, ReadFile reads at that position
      // and returns when the read is complete, so concurrent readers never share a file pointer.
      OVERLAPPED position{};
      position.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
      position.OffsetHigh = static_cast<DWORD>(at >> 32);
      const auto chunk = static_cast<DWORD>(std::min(buffer.size() - done, kMaxReadChunk));
      DWORD got = 0;
      if (!ReadFile(handle_, buffer.data() + done, chunk, &got, &position)) {
        const DWORD code = GetLastError();
        if (code == ERROR_HANDLE_EOF) return {done, Error::endOfFile()};
        if (deviceGoneWindowsError(code)) return {done, Error::deviceGone(windowsErrorText(code))};
        return {done, Error::message(windowsErrorText(code))};
      }
      if (got == 0) return {done, Error::endOfFile()};
      done += got;
    }
    return {done, std::nullopt};
  }

 private:
  HANDLE handle_;
};

}  // namespace

bool deviceGoneWindowsError(unsigned long code) {
  // Not in every SDK's headers: "A device which does not exist was specified."
  constexpr unsigned long errorNoSuchDevice = 433;
  if (code == errorNoSuchDevice) return true;
  switch (code) {
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_NOT_READY:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_NO_MEDIA_IN_DRIVE:
    case ERROR_DEVICE_REMOVED:
    case ERROR_MEDIA_CHANGED:
    case ERROR_BAD_UNIT:
      return true;
    default:
      return false;
  }
}

Result<std::unique_ptr<Device>> openDeviceReadOnly(const std::string& path) {
  // Read access only; sharing read and write lets the system (and other readers) keep the disk
  // open meanwhile, as a mounted volume does.
  HANDLE handle =
      CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(windowsErrorText(GetLastError()));
  return std::make_unique<WindowsDevice>(handle);
}

}  // namespace vantrel
