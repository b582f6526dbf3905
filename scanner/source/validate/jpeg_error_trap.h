#pragma once
// libjpeg reports errors by calling back and never returning. The trap turns that into a jump
// back to the caller's setjmp, with the message kept. The function that calls setjmp must not
// create C++ objects with destructors after it (the jump would skip them): callers keep those
// in their own caller and pass pointers down.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
// jpeglib.h uses size_t and FILE without declaring them.
#include <jpeglib.h>

namespace vantrel {

struct JpegErrorTrap {
  jpeg_error_mgr manager;  // first, so that the library's pointer is also a pointer to the trap
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = {};
  // When set, the warnings that mean missing or corrupt data fail too (decoding).
  bool warningsFail = false;
  // Bytes the decoder passed over between the picture's last data and its end marker.
  unsigned long strayBytesBeforeEnd = 0;
};

// Installs the trap as the error manager of a compress or decompress object.
jpeg_error_mgr* installJpegErrorTrap(JpegErrorTrap& trap);

}  // namespace vantrel
