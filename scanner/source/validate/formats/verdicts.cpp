#include "validate/formats/verdicts.h"

#include <algorithm>
#include <new>

#include "validate/embedded_preview.h"
#include "validate/formats/families.h"
#include "validate/image_decoder.h"
#include "validate/picture_orientation.h"
#include "validate/thumbnail.h"

namespace vantrel::formats {

Verdict verdict(std::string_view status, std::string_view note, Bytes thumbnail) {
  return {std::string(status), std::string(note), std::move(thumbnail)};
}

Verdict checkCommonImage(std::string_view ext, ByteView data, bool carved) {
  Result<Image> image = decodeCommonImage(ext, data, ImageDetail::thumbnail);
  if (!image && isTooLargeToJudge(image.error())) {
    return verdict(statusCannotVerify, image.error().text());
  }
  if (!image) return verdict(statusSuspectedDamaged, noteImageNotDecodable);
  // A carve ends at the first end marker after its start; data the picture did not need
  // before it means the carve ran on through another file's data to that file's end.
  if (carved && image->strayBytesBeforeEnd > 0) {
    return verdict(statusSuspectedDamaged, noteImageNotDecodable);
  }
  // A camera's JPEG is shown turned as its Exif segment says.
  const bool jpeg = isAnyOf(ext, {".jpg", ".jpeg"});
  Result<Bytes> thumbnail =
      makeSmallThumbnail(*image, orientationTransform(jpeg ? jpegOrientation(data) : 0));
  if (!thumbnail) return verdict(statusLikelyRecoverable, noteNoThumbnail);
  return verdict(statusLikelyRecoverable, noteDecoded, std::move(*thumbnail));
}

Verdict checkPicture(PictureResult<Bytes> (*decode)(ByteView), ByteView data,
                     std::string_view undecodedNote) {
  PictureResult<Bytes> decoded;
  try {
    decoded = decode(data);
  } catch (const std::bad_alloc&) {
    // A picture within the side limits can still need more memory than the machine has.
    decoded = damaged("picture too large to decode");
  }
  if (!decoded) {
    const PictureError& error = decoded.error();
    if (error.tooLarge) return verdict(statusCannotVerify, error.note);
    if (error.unsupported) return verdict(statusFormatRecognised, undecodedNote);
    return verdict(statusSuspectedDamaged,
                   error.note.empty() ? noteImageNotDecodable : std::string_view(error.note));
  }
  if (decoded->empty()) return verdict(statusLikelyRecoverable, noteNoThumbnail);
  return verdict(statusLikelyRecoverable, noteDecoded, std::move(*decoded));
}

Verdict checkWithEmbeddedPreview(bool headerRight, ByteView data, const PreviewNotes& notes) {
  if (!headerRight) return verdict(statusSuspectedDamaged, notes.badHeader);
  // A TIFF-based RAW records how to show the picture in its first IFD.
  if (std::optional<Bytes> thumbnail = embeddedJPEGThumbnail(data, tiffOrientation(data))) {
    return verdict(statusLikelyRecoverable, notes.withPreview, std::move(*thumbnail));
  }
  return verdict(statusFormatRecognised, notes.withoutPreview);
}

Verdict pick(bool right, std::string_view rightStatus, std::string_view rightNote,
             std::string_view wrongNote) {
  return right ? verdict(rightStatus, rightNote) : verdict(statusSuspectedDamaged, wrongNote);
}

bool isAnyOf(std::string_view ext, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), ext) != list.end();
}

std::string_view asText(ByteView data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

bool startsWith(ByteView data, std::string_view prefix) {
  return asText(data).starts_with(prefix);
}

}  // namespace vantrel::formats
