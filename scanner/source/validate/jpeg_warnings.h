#pragma once
// Which libjpeg-turbo warnings fail a decode. The library only warns where the data is missing
// or corrupt and carries on with made-up pixels; it also warns about oddities that say nothing
// about the image data. The decision for each code, with its reason, is in jpeg_warnings.cpp.

namespace vantrel {

// Whether a warning (a message of level -1) with this message code fails the decode. Codes the
// table does not know fail: a newer library's warning is taken as damage until decided.
bool jpegWarningFails(int messageCode);

}  // namespace vantrel
