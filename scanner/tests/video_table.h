#pragma once
// The clips of fixtures/images.d/videos.sh and the verdict and thumbnail each must get, checked
// on the files themselves (validate/video_check_test.cpp) and on the card that held them,
// through the real scanner (scan/video_card_test.cpp).
#include <string>
#include <string_view>
#include <vector>

#include "validate/item.h"
#include "validate/transport_stream.h"
#include "validate/video_check.h"

namespace vantrel::test {

struct VideoRow {
  const char* file;
  std::string_view status;
  // The exact note; empty: some frames broken (noteVideoFramesBroken); or one of the two below.
  std::string note;
  int thumbnailWidth = 0;  // 0: no thumbnail
  int thumbnailHeight = 0;
};

// Notes that say where in a transport stream the first fault lies, matched without the place.
inline const std::string syncLostSomewhere =
    "文件约 …% 处的包结构错误（同步字节丢失或包头无效），数据可能已被覆盖";
inline const std::string continuityBrokenSomewhere =
    "视频流的包计数在文件约 …% 处中断，数据可能已被覆盖";

inline std::vector<VideoRow> videoTable() {
  const auto intact = std::string(noteVideoIntact);
  const auto ok = statusLikelyRecoverable;
  const auto bad = statusSuspectedDamaged;
  const std::string framesBroken;
  return {
      // Intact: H.264 has no decoder here, so only a camera's own preview gives a thumbnail;
      // HEVC and Motion-JPEG show their first frame (64x48: half of it).
      {"h264.mp4", ok, intact},
      {"h264-front.mp4", ok, intact},
      {"h264.mov", ok, intact},
      {"hevc.mp4", ok, intact, 32, 24},
      {"hevc.mov", ok, intact, 32, 24},
      {"mjpeg.avi", ok, intact, 32, 24},
      {"mjpeg.mov", ok, intact, 32, 24},
      {"camera.mov", ok, intact, 80, 60},  // its 160x120 preview
      // Index written after the frames, then lost (power lost while recording).
      {"h264-noindex.mp4", bad, std::string(noteVideoPowerLoss)},
      {"hevc-noindex.mov", bad, std::string(noteVideoPowerLoss)},
      {"mjpeg-noindex.avi", bad, std::string(noteAviNoIndex)},
      // Cut short: the last box (frames or index) runs past the end.
      {"h264-front-truncated.mp4", bad, std::string(noteVideoCutShort)},
      {"hevc-truncated.mov", bad, std::string(noteVideoCutShort)},
      {"mjpeg-truncated.avi", bad, std::string(noteVideoCutShort)},
      // 64 KiB of another file over the frames: sampled frames break. The thumbnail's source
      // (the camera's preview, the first frame) lies before the damage and still shows.
      {"h264-overwritten.mp4", bad, framesBroken},
      {"h264-front-overwritten.mp4", bad, framesBroken},
      {"hevc-overwritten.mov", bad, framesBroken, 32, 24},
      {"camera-overwritten.mov", bad, framesBroken, 80, 60},
      {"mjpeg-overwritten.avi", bad, std::string(noteAviChunkMismatch), 32, 24},
      // The index's last chunk offset moved past the end.
      {"h264-pastend.mp4", bad, std::string(noteVideoPastEnd)},
      {"h264-front-pastend.mp4", bad, std::string(noteVideoPastEnd)},
      {"hevc-pastend.mov", bad, std::string(noteVideoPastEnd)},
      // Camcorder clips: no H.264 decoder here and no preview in the stream, so no thumbnail.
      {"h264.m2ts", ok, std::string(noteTsIntact)},
      {"h264.mts", ok, std::string(noteTsIntact)},
      {"h264-truncated.m2ts", bad, std::string(noteTsCutShort)},
      {"h264-zeroed.m2ts", bad, syncLostSomewhere},
      {"h264-overwritten.mts", bad, syncLostSomewhere},
      {"h264-nopat.mts", bad, std::string(noteTsNoTables)},
      {"h264-dropped.m2ts", bad, continuityBrokenSomewhere},
  };
}

inline bool framesBrokenNote(std::string_view note) {
  return note.starts_with("抽查的 ") && note.ends_with(" 帧结构错误，数据可能已被覆盖");
}

// Whether `note` is the one `row` expects.
inline bool noteMatches(const VideoRow& row, std::string_view note) {
  if (row.note.empty()) return framesBrokenNote(note);
  for (const std::string* somewhere : {&syncLostSomewhere, &continuityBrokenSomewhere}) {
    if (row.note != *somewhere) continue;
    const std::string_view expected(*somewhere);
    const std::size_t place = expected.find("…");
    return note.starts_with(expected.substr(0, place)) &&
           note.ends_with(expected.substr(place + std::string_view("…").size()));
  }
  return note == row.note;
}

}  // namespace vantrel::test
