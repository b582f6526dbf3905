#pragma once
// Deleted videos (.mp4, .mov, .avi, and the camcorder clips of validate/transport_stream.h)
// judged from their container without ever holding the clip:
// the index is read whole (a few MiB at most), every sample's place is checked against the file
// and its media data, and a spread of frames is read and checked for the structure their codec
// gives them. Playback is never tried. The thumbnail is the JPEG a camera stores in the file,
// or the first frame where a decoder here reads it (Motion-JPEG, HEVC).
//
// Reading (readVideo) happens where the scanner reads, in walk order; judging (judgeVideo), which
// decodes the thumbnail, may happen on a worker.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "common/error.h"
#include "validate/file_ranges.h"
#include "validate/structure_checks.h"
#include "validate/thumbnail.h"

namespace vantrel {

inline constexpr std::string_view noteVideoIntact = "容器索引和抽查的帧均完整；未尝试播放";
inline constexpr std::string_view noteVideoPowerLoss =
    "只有媒体数据，没有索引（moov）：多为录制时断电或拔卡，普通播放器无法打开";
inline constexpr std::string_view noteVideoNoIndex = "找不到视频索引（moov），画面数据无从定位";
inline constexpr std::string_view noteVideoNotContainer =
    "文件开头不是视频容器结构，可能已被其他数据覆盖";
inline constexpr std::string_view noteVideoCutShort = "文件比容器记录的长度短，末尾数据缺失";
inline constexpr std::string_view noteVideoChainBroken =
    "容器结构在文件中途断开，后面的数据可能已被覆盖";
inline constexpr std::string_view noteVideoIndexBroken = "视频索引（moov）不完整或前后矛盾";
inline constexpr std::string_view noteVideoPastEnd = "索引指向文件末尾之外的数据，文件不完整";
inline constexpr std::string_view noteVideoOutsideMdat = "索引指向媒体数据（mdat）之外的位置";
inline constexpr std::string_view noteVideoKeyFrameBroken = "首帧无法完整解码，数据可能已被覆盖";
inline constexpr std::string_view noteVideoFragmented =
    "分段式 MP4（moof），容器可识别；未逐段检查帧";
inline constexpr std::string_view noteVideoNoVideoTrack = "容器索引完整，但没有可抽查的视频轨道";
inline constexpr std::string_view noteVideoIndexTooLarge = "视频索引过大，未做完整检查";
inline constexpr std::string_view noteVideoTooManyBoxes =
    "容器结构可识别，但结构块过多，未做完整检查";
inline constexpr std::string_view noteAviNoHeader = "AVI 缺少头部信息（hdrl）";
inline constexpr std::string_view noteAviNoMovi = "AVI 缺少媒体数据（movi）";
inline constexpr std::string_view noteAviNoIndex = "AVI 没有索引（idx1）：多为录制时断电或拔卡";
inline constexpr std::string_view noteAviOpenDml = "AVI 使用 OpenDML 索引，容器可识别；未逐帧检查";
inline constexpr std::string_view noteAviOutsideMovi = "索引（idx1）指向媒体数据（movi）之外的位置";
inline constexpr std::string_view noteAviChunkMismatch =
    "索引（idx1）指向的位置不是对应的数据块，数据可能已被覆盖";
// "抽查的 N 帧中有 M 帧结构错误，数据可能已被覆盖"
std::string noteVideoFramesBroken(std::size_t checked, std::size_t broken);
// "容器索引完整，但视频编码 XXXX 无法抽查帧内容"
std::string noteVideoUnknownCodec(std::uint32_t codec);

// Frames read and checked per clip (the first and the last among them).
inline constexpr std::size_t videoSampledFrames = 32;
// Largest index read: an hour of 60 fps video with its sound needs about 2 MiB.
inline constexpr std::size_t maxVideoIndexBytes = 4u << 20;
// All reads of one clip stay below this (index, camera previews, frames).
inline constexpr std::uint64_t maxVideoReadBytes = 24ull << 20;

bool isVideoExtension(std::string_view ext);
// Camcorder clips (.mts, .m2ts), judged from their packets.
bool isTransportStreamExtension(std::string_view ext);

// What reading a clip gives: the verdict on its structure, and what a thumbnail can be made of.
struct VideoReading {
  std::string status;
  std::string note;
  enum class Picture { none, preview, jpegFrame, hevcFrame };
  Picture picture = Picture::none;
  std::vector<Bytes> previews;  // box or chunk payloads that may hold a camera's JPEG
  Bytes frame;                  // the first (key) frame
  Bytes hevcConfig;             // 'hvcC' of an HEVC frame
  int width = 0;
  int height = 0;
  PictureTransform display;  // as the track's matrix shows the frame
  std::size_t heldBytes() const;
};

// Reads what the verdict needs through `file`; fails only when a read fails.
Result<VideoReading> readVideo(std::string_view ext, const RangeReader& file);
// The verdict with its thumbnail. A first frame that the decoder finds damaged makes the clip
// suspected damaged; a camera preview that does not decode only costs the thumbnail.
Verdict judgeVideo(VideoReading reading);
// Both in turn.
Result<Verdict> checkVideo(std::string_view ext, const RangeReader& file);

}  // namespace vantrel
