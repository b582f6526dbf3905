#pragma once
// Process-wide values of the application. The constants never change; the folders are set
// once by the server role before any background task starts and only read afterwards.
#include <filesystem>
#include <string_view>

namespace vantrel {

inline constexpr std::string_view version = "0.3.6-mvp";
inline constexpr std::string_view displayName = "Vantrel";
inline constexpr std::string_view serviceHost = "127.0.0.1";
inline constexpr unsigned short servicePort = 17891;
inline constexpr std::string_view serviceAddr = "127.0.0.1:17891";
inline constexpr std::string_view serviceURL = "http://127.0.0.1:17891";
// The default session-creation endpoint; its host is chosen at build time.
inline constexpr std::string_view defaultCreateURL = VANTREL_DEFAULT_CREATE_URL;

// Folder of the current scan's thumbnails ("run-<nanoseconds>" below <temp>/Vantrel).
const std::filesystem::path& runDir();
void setRunDir(std::filesystem::path dir);

}  // namespace vantrel
