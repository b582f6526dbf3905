#include "shell/command_line_windows.h"

namespace vantrel {
namespace {

// One argument, quoted when it is empty or holds white space or quotes. Inside quotes a run of
// backslashes is literal unless a quote follows it: then each backslash is doubled and the
// quote escaped. A run at the very end is doubled too, as the closing quote follows it.
void appendArgument(std::wstring& line, const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

}  // namespace

std::wstring windowsCommandLine(const std::wstring& program,
                                const std::vector<std::wstring>& arguments) {
  std::wstring line;
  // The program name is read up to the next space or, when quoted, the closing quote, with no
  // escapes at all; a Windows path holds no quotes, so quoting it whole is always right.
  line += L'"';
  line += program;
  line += L'"';
  for (const std::wstring& argument : arguments) {
    line += L' ';
    appendArgument(line, argument);
  }
  return line;
}

}  // namespace vantrel
