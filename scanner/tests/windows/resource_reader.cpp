// Reads a program's resources back the way Windows does, for the package check
// (scripts/test.d/40-package.sh): `resource_reader.exe PROGRAM` prints, in UTF-8, one line per
// version field (fixed file and product version, then the strings of the first translation),
// the number of icon groups, and the application manifest after a line "manifest:".
// Exit status 1 when the program has no version resource or no manifest.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string utf8(const wchar_t* text) {
  // A length of -1 makes the count include the terminating null, so the string is sized n - 1:
  // L"1.0" gives n = 4 and three characters. A failed conversion (n = 0) and empty text (n = 1)
  // both return an empty string.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

bool printVersion(const wchar_t* program) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(program, &ignored);
  if (size == 0) return false;
  // The pointers VerQueryValueW hands back below point into this block, so it has to outlive every
  // use of them.
  std::vector<unsigned char> block(size);
  if (!GetFileVersionInfoW(program, 0, size, block.data())) return false;

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length)) return false;
  // Each 32-bit half packs two 16-bit numbers, high word first: 0x00010002 and 0x00030004 print as
  // 1.2.3.4.
  std::printf("fixed file version: %u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS),
              LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
              LOWORD(fixed->dwFileVersionLS));
  std::printf("fixed product version: %u.%u.%u.%u\n", HIWORD(fixed->dwProductVersionMS),
              LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS),
              LOWORD(fixed->dwProductVersionLS));

  struct Translation {
    WORD language;
    WORD codePage;
  }* translations = nullptr;
  // The length is in bytes here; requiring one whole pair keeps an empty list from being
  // dereferenced below.
  if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                      reinterpret_cast<void**>(&translations), &length) ||
      length < sizeof(Translation)) {
    return false;
  }
  wchar_t language[16];
  // Language 0x0409 with code page 0x04b0 becomes "040904b0", the name of the string block looked
  // up in the loop.
  std::swprintf(language, 16, L"%04x%04x", translations->language, translations->codePage);
  std::printf("translation: %s\n", utf8(language).c_str());
  for (const wchar_t* name : {L"ProductName", L"ProductVersion", L"FileVersion", L"FileDescription",
                              L"OriginalFilename", L"LegalCopyright"}) {
    const std::wstring path = std::wstring(L"\\StringFileInfo\\") + language + L"\\" + name;
    wchar_t* value = nullptr;
    // A missing string is skipped without a line and does not change the return value.
    if (VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length)) {
      std::printf("%s: %s\n", utf8(name).c_str(), utf8(value).c_str());
    }
  }
  return true;
}

// The LONG_PTR carries the address of the caller's int; returning TRUE keeps the enumeration
// going.
BOOL CALLBACK countGroup(HMODULE, LPCWSTR, LPWSTR, LONG_PTR count) {
  ++*reinterpret_cast<int*>(count);
  return TRUE;
}

bool printResources(const wchar_t* program) {
  // Loading as a data file maps the program for resource access without running its code.
  HMODULE module = LoadLibraryExW(program, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) return false;
  int groups = 0;
  EnumResourceNamesW(module, RT_GROUP_ICON, countGroup, reinterpret_cast<LONG_PTR>(&groups));
  std::printf("icon groups: %d\n", groups);
  // ID 1 is where an executable keeps its application manifest.
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST);
  const bool ok = found != nullptr;
  if (ok) {
    const DWORD size = SizeofResource(module, found);
    const void* data = LockResource(LoadResource(module, found));
    std::printf("manifest:\n");
    // Written by size because resource data need not end in a null. It lies in the mapped module,
    // so this must precede FreeLibrary.
    std::fwrite(data, 1, size, stdout);
    std::printf("\n");
  }
  FreeLibrary(module);
  return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: resource_reader PROGRAM\n");
    return 2;
  }
  // Both results are stored before they are combined, so a missing version resource does not
  // suppress the icon and manifest output.
  const bool version = printVersion(argv[1]);
  const bool resources = printResources(argv[1]);
  std::fflush(stdout);
  return version && resources ? 0 : 1;
}
