#pragma once
// The verdicts the families share: pictures decoded by their own decoders, containers judged by
// their embedded preview, and structure checks that are right or wrong.
#include <initializer_list>
#include <string_view>

#include "common/bytes.h"
#include "validate/item.h"
#include "validate/picture_decoders.h"
#include "validate/structure_checks.h"

namespace vantrel::formats {

Verdict verdict(std::string_view status, std::string_view note, Bytes thumbnail = {});

inline constexpr std::string_view noteDecoded = "图片可完整解码；仅展示低清缩略图，原文件未暴露";
inline constexpr std::string_view noteNoThumbnail = "图片可完整解码；缩略图生成失败";

// JPEG, PNG, GIF and BMP: decoded in full. A carve (`carved`) fails moreover when the picture
// ended before its bytes did.
Verdict checkCommonImage(std::string_view ext, ByteView data, bool carved = false);

// The pictures decoded in full by their own decoders, once their header is right. One that uses
// something not decoded here keeps the verdict its header gives (`undecodedNote`).
Verdict checkPicture(PictureResult<Bytes> (*decode)(ByteView), ByteView data,
                     std::string_view undecodedNote);

// The containers whose verdict hangs on an embedded preview: a right header, then a thumbnail
// or not.
struct PreviewNotes {
  std::string_view badHeader;
  std::string_view withPreview;
  std::string_view withoutPreview;
};
Verdict checkWithEmbeddedPreview(bool headerRight, ByteView data, const PreviewNotes& notes);

// `rightStatus` and `rightNote` when the structure is right, else suspected damage.
Verdict pick(bool right, std::string_view rightStatus, std::string_view rightNote,
             std::string_view wrongNote);

bool isAnyOf(std::string_view ext, std::initializer_list<std::string_view> list);
std::string_view asText(ByteView data);
bool startsWith(ByteView data, std::string_view prefix);

}  // namespace vantrel::formats
