#pragma once
// Windows programs receive one command-line string, which they split back into arguments by
// the C runtime's rules (those of CommandLineToArgvW). Windows only.
#include <string>
#include <vector>

namespace vantrel {

// The command line that splits back into exactly `program` followed by `arguments`.
std::wstring windowsCommandLine(const std::wstring& program,
                                const std::vector<std::wstring>& arguments);

}  // namespace vantrel
