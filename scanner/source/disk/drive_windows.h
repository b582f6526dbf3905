#pragma once
// The Windows drive lister's parts, for the lister itself and its tests (Windows only).
#include <windows.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>

#include "common/bytes.h"
#include "common/error.h"
#include "disk/drive.h"

namespace vantrel {

inline constexpr std::uint32_t ioctlDiskGetLengthInfo = 0x0007405C;
inline constexpr std::uint32_t ioctlStorageQueryProperty = 0x002D1400;
// STORAGE_PROPERTY_QUERY of the device property (id 0), standard query (type 0): 4 + 4 bytes,
// then 4 bytes of additional parameters, all zero.
inline constexpr std::size_t storagePropertyQuerySize = 12;
inline constexpr std::size_t deviceDescriptorBufferSize = 4096;

// A system entry named by its DLL and export, resolved (library loaded, entry looked up) on the
// first call and kept for the life of the process.
class LazySystemProc {
 public:
  constexpr LazySystemProc(const wchar_t* dll, const char* name) : dll_(dll), name_(name) {}
  Result<FARPROC> resolve();

 private:
  const wchar_t* dll_;
  const char* name_;
  std::once_flag once_;
  FARPROC proc_ = nullptr;
  DWORD error_ = 0;
};

// kernel32's DeviceIoControl, through which every device control request of the lister goes.
extern LazySystemProc procDeviceIoControl;

// One synchronous device control request; the number of bytes the driver wrote. Empty buffers
// are passed as null pointers with length 0.
Result<std::uint32_t> deviceIoControl(HANDLE device, std::uint32_t code, ByteView input,
                                      std::span<std::uint8_t> output);

// What a DeviceIoControl call amounts to: the bytes written when it succeeded, else the system's
// error, or "invalid argument" when the failed call left no error code, so that a failure is
// never taken for success.
Result<std::uint32_t> deviceControlOutcome(bool succeeded, std::uint32_t bytesReturned,
                                           std::uint32_t lastError);

// A device control request on one opened device: code, input, output; bytes written.
using DeviceControl = std::function<Result<std::uint32_t>(std::uint32_t code, ByteView input,
                                                          std::span<std::uint8_t> output)>;

// The Drive of device `number`, opened already: defaults, then the length and the descriptor
// where the driver gives them. A failed request leaves the defaults; it is not an error.
Drive describeOpenedDrive(int number, const DeviceControl& control);

// Opens "\\.\PhysicalDrive<number>" read-only and describes it; the open's error otherwise.
Result<Drive> queryPhysicalDrive(int number);

}  // namespace vantrel
