/*
 * Lists physical disks by trying each device number: open it, request its length and descriptor,
 * close it, and pass the drives to listedDrives. The requests reach describeOpenedDrive as a
 * callable, so that function needs no handle. A failed request leaves defaults in place, but a
 * disk whose length stays 0 is dropped at the end.
 */
#include <windows.h>

#include <algorithm>

#include "common/windows_text.h"
#include "disk/drive_descriptor.h"
#include "disk/drive_windows.h"

namespace vantrel {

// constinit sets the initial state at compile time, so resolve does not depend on the order of
// static initialisers.
constinit LazySystemProc procDeviceIoControl{L"kernel32.dll", "DeviceIoControl"};

Result<FARPROC> LazySystemProc::resolve() {
  // The lookup runs once and its outcome is kept, failure included; concurrent callers wait for
  // it. The module is not freed, since proc_ points into it.
  std::call_once(once_, [this] {
    // Only from the system folder: a DLL of the same name beside the program is never loaded.
    HMODULE module = LoadLibraryExW(dll_, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
      error_ = GetLastError();
      return;
    }
    proc_ = GetProcAddress(module, name_);
    if (proc_ == nullptr) error_ = GetLastError();
  });
  if (proc_ == nullptr) return fail(windowsErrorText(error_));
  return proc_;
}

Result<std::uint32_t> deviceControlOutcome(bool succeeded, std::uint32_t bytesReturned,
                                           std::uint32_t lastError) {
  if (succeeded) return bytesReturned;
  if (lastError != 0) return fail(windowsErrorText(lastError));
  // A failure that left code 0 still has to become an error, so it gets a fixed text.
  return fail("invalid argument");
}

Result<std::uint32_t> deviceIoControl(HANDLE device, std::uint32_t code, ByteView input,
                                      std::span<std::uint8_t> output) {
  const auto proc = procDeviceIoControl.resolve();
  if (!proc) return fail(proc.error());
  // FARPROC has no real signature; going through void(*)() is the sanctioned function cast.
  const auto call =
      reinterpret_cast<decltype(&::DeviceIoControl)>(reinterpret_cast<void (*)()>(*proc));
  DWORD returned = 0;
  // The API takes a non-const input pointer, hence the cast; empty spans are passed as null.
  void* in = input.empty() ? nullptr : const_cast<std::uint8_t*>(input.data());
  void* out = output.empty() ? nullptr : output.data();
  // Clears any older code, so a failure that sets none reaches deviceControlOutcome as 0 and not
  // as an unrelated error.
  SetLastError(0);
  const BOOL ok = call(device, code, in, static_cast<DWORD>(input.size()), out,
                       static_cast<DWORD>(output.size()), &returned, nullptr);
  return deviceControlOutcome(ok != 0, returned, ok ? 0 : GetLastError());
}

Drive describeOpenedDrive(int number, const DeviceControl& control) {
  Drive drive = defaultDrive(number);

  Bytes length(lengthReplyMinSize, 0);
  if (const auto written = control(ioctlDiskGetLengthInfo, {}, length)) {
    // The reported count is capped at the buffer: a count of 40 for these 8 bytes gives a view of
    // 8.
    applyLengthReply(drive, ByteView(length).first(std::min<std::size_t>(*written, length.size())));
  }

  // Zero bytes select the standard query of the device property, as both enumerators are 0.
  const Bytes query(storagePropertyQuerySize, 0);
  Bytes descriptor(deviceDescriptorBufferSize, 0);
  if (const auto written = control(ioctlStorageQueryProperty, query, descriptor)) {
    applyDeviceDescriptor(
        drive, ByteView(descriptor).first(std::min<std::size_t>(*written, descriptor.size())));
  }
  return drive;
}

Result<Drive> queryPhysicalDrive(int number) {
  const std::string path = defaultDrive(number).DeviceID;
  HANDLE device =
      CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) return fail(windowsErrorText(GetLastError()));
  Drive drive = describeOpenedDrive(
      number, [device](std::uint32_t code, ByteView input, std::span<std::uint8_t> output) {
        return deviceIoControl(device, code, input, output);
      });
  // The lambda uses the handle, so it is closed only after describeOpenedDrive has returned.
  CloseHandle(device);
  return drive;
}

Result<std::vector<Drive>> enumerateDrives() {
  std::vector<Drive> probed;
  // Gaps do not end the loop: with disks 0 and 2 present, 2 is still found after 1 fails.
  for (int number = 0; number < maxDriveCount; ++number) {
    // A number that does not exist or cannot be opened (not elevated) is simply not listed.
    if (auto drive = queryPhysicalDrive(number)) probed.push_back(std::move(*drive));
  }
  return listedDrives(std::move(probed));
}

}  // namespace vantrel
