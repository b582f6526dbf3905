#include <string>

#include "validate/picture_decoders.h"

namespace vantrel {

PictureResult<DecodeBudget::Reservation> reserveDecodeMemory(std::uint64_t bytes, long long width,
                                                             long long height) {
  std::optional<DecodeBudget::Reservation> reserved = pictureDecodeBudget().reserve(bytes);
  if (reserved) return std::move(*reserved);
  PictureError error;
  error.text = "picture needs more memory than judging may use";
  error.tooLarge = true;
  // Built by appending: the sides are the header's claim, shown as it stands.
  error.note = "图片尺寸 ";
  error.note.append(std::to_string(width)).append("×").append(std::to_string(height));
  error.note.append(" 解码所需内存超出验证上限（");  // the mark isTooLargeToJudge looks for
  error.note.append(std::to_string(pictureDecodeBudget().total() >> 20));
  error.note.append(" MB），未解码，无法验证");
  return std::unexpected(std::move(error));
}

}  // namespace vantrel
