// The Windows device: CreateFileW read-only with shared access, positional ReadFile, and
// end-of-file told apart from read errors. Runs on Windows and under Wine.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>

#include "common/windows_text.h"
#include "disk/device.h"

namespace vantrel {
namespace {

class WindowsDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time from sharing one file.
    path_ = std::filesystem::temp_directory_path() /
            ("vantrel-device-" + std::to_string(GetCurrentProcessId()) + ".img");
    Bytes data(10000);
    // Since 7 is odd, 256 bytes in a row are all different, so a read that starts 1 to 255 bytes
    // off does not match data_.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    // The stream is a temporary, destroyed at the end of the statement, so the file is written and
    // closed before a test opens it.
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    data_ = std::move(data);
  }
  // The tests keep their device in a local variable, which is gone before this runs; Windows
  // refuses to delete a file held open without delete sharing.
  void TearDown() override { std::filesystem::remove(path_); }

  std::string target() const { return fromWide(path_.wstring()); }

  std::filesystem::path path_;
  Bytes data_;
};

TEST_F(WindowsDeviceTest, ReadsAtTheGivenOffsets) {
  auto device = openDeviceReadOnly(target());
  ASSERT_TRUE(device) << device.error().text();
  // Out of order, so a file pointer moved by an earlier read would show.
  for (const std::int64_t offset : {4096, 0, 8191, 1}) {
    // The furthest read ends at 8191 + 1000 = 9191, inside the 10000 bytes, so no read here meets
    // the end of the file.
    Bytes buffer(1000);
    const PositionalRead read = (*device)->readAt(buffer, offset);
    EXPECT_EQ(read.count, 1000u);
    EXPECT_FALSE(read.error.has_value());
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), data_.begin() + offset)) << offset;
  }
  EXPECT_EQ((*device)->readCount(), 4u);
}

TEST_F(WindowsDeviceTest, EndOfFileIsToldApartFromErrors) {
  auto device = openDeviceReadOnly(target());
  ASSERT_TRUE(device);
  Bytes buffer(4096);

  // Asking for 8192 to 12288 crosses the end at 10000: the 1808 bytes there arrive together with
  // the end-of-file error, so count matters even when error is set.
  PositionalRead tail = (*device)->readAt(buffer, 8192);
  EXPECT_EQ(tail.count, 10000u - 8192u);
  ASSERT_TRUE(tail.error.has_value());
  EXPECT_TRUE(tail.error->isEndOfFile());
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + tail.count, data_.begin() + 8192));

  PositionalRead past = (*device)->readAt(buffer, 20000);
  EXPECT_EQ(past.count, 0u);
  ASSERT_TRUE(past.error.has_value());
  EXPECT_TRUE(past.error->isEndOfFile());

  // A negative offset must come back as an ordinary error with a text; taken for end of file, it
  // would look like a normal finish.
  PositionalRead negative = (*device)->readAt(buffer, -4096);
  EXPECT_EQ(negative.count, 0u);
  ASSERT_TRUE(negative.error.has_value());
  EXPECT_FALSE(negative.error->isEndOfFile());
  EXPECT_FALSE(negative.error->text().empty());
}

TEST_F(WindowsDeviceTest, OthersMayKeepReadingAndWritingWhileItIsOpen) {
  auto device = openDeviceReadOnly(target());
  ASSERT_TRUE(device);
  // Windows checks sharing both ways: our handle must permit others to read and write, and the
  // share mode given here must permit the access ours has.
  HANDLE writer =
      CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE) << "the device must share read and write access";
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
}

TEST_F(WindowsDeviceTest, TheDeviceIsNeverOpenedForWriting) {
  auto device = openDeviceReadOnly(target());
  ASSERT_TRUE(device);
  // A handle that denies writers can still be opened next to ours only because ours does not
  // write.
  HANDLE exclusiveOfWriters =
      CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(exclusiveOfWriters, INVALID_HANDLE_VALUE);
  if (exclusiveOfWriters != INVALID_HANDLE_VALUE) CloseHandle(exclusiveOfWriters);
}

TEST(WindowsDeviceOpen, AMissingTargetGivesTheSystemsReason) {
  // The folder is missing whether or not a Z: drive exists, which gives ERROR_PATH_NOT_FOUND; a
  // missing file in an existing folder would give ERROR_FILE_NOT_FOUND.
  const auto device = openDeviceReadOnly("Z:\\no\\such\\vantrel-disk.img");
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().text(), windowsErrorText(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(device.error().isEndOfFile());
}

TEST(WindowsDeviceOpen, TakesUtf8Paths) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      toWide("照片-vantrel-" + std::to_string(GetCurrentProcessId()) + ".img");
  std::ofstream(path, std::ios::binary) << "abc";
  auto device = openDeviceReadOnly(fromWide(path.wstring()));
  ASSERT_TRUE(device) << device.error().text();
  Bytes buffer(3);
  EXPECT_EQ((*device)->readAt(buffer, 0).count, 3u);
  EXPECT_EQ(buffer, (Bytes{'a', 'b', 'c'}));
  // The file is removed inside the test body, so the device has to be released first.
  device->reset();
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

// A card pulled from its reader, a reader unplugged or a drive without medium ends a scan; an
// error of one place on the disk does not.
TEST(WindowsDeviceGone, TheErrorsOfADiskThatWentAway) {
  // General failures such as ERROR_IO_DEVICE and ERROR_READ_FAULT are on the false side, so they
  // do not count as a lost disk.
  const struct {
    unsigned long code;
    bool gone;
  } cases[] = {
      {ERROR_DEVICE_NOT_CONNECTED, true}, {ERROR_NOT_READY, true},       {433, true},
      {ERROR_DEV_NOT_EXIST, true},        {ERROR_NO_MEDIA_IN_DRIVE, true},
      {ERROR_DEVICE_REMOVED, true},       {ERROR_MEDIA_CHANGED, true},   {ERROR_BAD_UNIT, true},
      {ERROR_CRC, false},                 {ERROR_SECTOR_NOT_FOUND, false},
      {ERROR_READ_FAULT, false},          {ERROR_IO_DEVICE, false},      {ERROR_HANDLE_EOF, false},
      {ERROR_ACCESS_DENIED, false},       {ERROR_INVALID_PARAMETER, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(deviceGoneWindowsError(c.code), c.gone) << c.code;
  }
}

}  // namespace
}  // namespace vantrel
