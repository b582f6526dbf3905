#pragma once
// The families, one per file beside this one; the table lists them in formats/format_table.cpp.
#include "validate/file_format.h"

namespace vantrel::formats {

extern const FileFormat jpegFormat;
extern const FileFormat pngFormat;
extern const FileFormat gifFormat;
extern const FileFormat bmpFormat;
extern const FileFormat tiffFormat;  // TIFF and the RAW formats built on it
extern const FileFormat rafFormat;
extern const FileFormat isoMediaFormat;  // HEIC/HEIF, AVIF, CR3, MP4, MOV
extern const FileFormat riffFormat;      // WebP, AVI
extern const FileFormat mpegTsFormat;    // camcorder clips
extern const FileFormat pdfFormat;
extern const FileFormat zipFormat;  // ZIP and the Office Open XML documents
extern const FileFormat oleFormat;  // the older Office documents
extern const FileFormat rtfFormat;

// The Orientation tag of a TIFF's (or a TIFF-based RAW's) first IFD; 0 when the bytes are no
// TIFF or the tag is absent or not a single short.
std::uint16_t tiffOrientation(ByteView data);

}  // namespace vantrel::formats
