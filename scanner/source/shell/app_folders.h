#pragma once
// The server's temporary folders below <system temporary folder>/Vantrel.
#include <chrono>
#include <filesystem>

namespace vantrel {

// <temp>/Vantrel/run-<nanoseconds since 1970 UTC>
std::filesystem::path runDirFor(const std::filesystem::path& temp,
                                std::chrono::system_clock::time_point now);
// <temp>/Vantrel/edge-profile-<process id>
std::filesystem::path edgeProfileDirFor(const std::filesystem::path& temp, long processId);

// `edgeProfileDir`: empty until the server role (or the first window launch) sets it; written
// before any background task starts, only read afterwards.
const std::filesystem::path& edgeProfileDir();
void setEdgeProfileDir(std::filesystem::path dir);

}  // namespace vantrel
