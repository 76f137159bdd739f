// Reads a module's version resource through Windows' version functions, as
// the file's properties dialog does, prints it, and checks it against the
// version the build was made with: the numeric file and product versions,
// the version texts, the product and file names and the licence.
//
//   klarvex_version_info.exe <module> <version>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Counts failed checks only. The early exits in main return 1 by themselves and leave it
// unchanged.
int failures = 0;

// Prints the value found on a pass as well as on a failure, and lets the run go on, so one run
// shows every mismatch.
void Check(bool ok, const char* what, const std::string& seen) {
  std::printf("%s  %s: \"%s\"\n", ok ? "PASS" : "FAIL", what, seen.c_str());
  if (!ok) ++failures;
}

std::string Words(DWORD high, DWORD low) {
  char text[64];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", static_cast<unsigned>(HIWORD(high)),
                static_cast<unsigned>(LOWORD(high)), static_cast<unsigned>(HIWORD(low)),
                static_cast<unsigned>(LOWORD(low)));
  return text;
}

// "1.1.0" as the four numbers of a version resource: "1.1.0.0".
std::string ExpectedWords(const char* version) {
  // sscanf stops at the first part it cannot read and leaves the rest alone, so these zeros supply
  // the missing numbers.
  unsigned part[4] = {0, 0, 0, 0};
  std::sscanf(version, "%u.%u.%u.%u", &part[0], &part[1], &part[2], &part[3]);
  char text[64];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", part[0], part[1], part[2], part[3]);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::printf("usage: %s <module> <version>\n", argv[0]);
    return 2;
  }
  const char* module = argv[1];
  const std::string version = argv[2];

  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(module, &ignored);
  if (size == 0) {
    std::printf("FAIL  %s has no version resource (error %lu)\n", module, GetLastError());
    return 1;
  }
  // VerQueryValueA hands out pointers into this buffer, so it must stay alive and unresized while
  // fixed, translation and the texts are read.
  std::vector<char> data(size);
  if (!GetFileVersionInfoA(module, 0, size, data.data())) {
    std::printf("FAIL  cannot read the version resource of %s\n", module);
    return 1;
  }

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The path "\\" selects the fixed block. Length and signature are both checked before its fields
  // are used.
  if (!VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length) || length < sizeof *fixed ||
      fixed->dwSignature != 0xFEEF04BD) {
    std::printf("FAIL  the version resource has no fixed part\n");
    return 1;
  }
  const std::string words = ExpectedWords(version.c_str());
  Check(Words(fixed->dwFileVersionMS, fixed->dwFileVersionLS) == words, "file version", Words(fixed->dwFileVersionMS, fixed->dwFileVersionLS));
  Check(Words(fixed->dwProductVersionMS, fixed->dwProductVersionLS) == words, "product version",
        Words(fixed->dwProductVersionMS, fixed->dwProductVersionLS));
  Check(fixed->dwFileType == VFT_DLL, "file type is a DLL", std::to_string(fixed->dwFileType));

  // The texts, in the language and code page the resource declares.
  WORD* translation = nullptr;
  // The entry is a list of language and code page pairs; only the first is used, hence the minimum
  // of two WORDs.
  if (!VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) ||
      length < 2 * sizeof(WORD)) {
    std::printf("FAIL  the version resource declares no translation\n");
    return 1;
  }
  auto text = [&](const char* name) {
    char path[128];
    // The table's name is both numbers as four hex digits: 0x0409 and 0x04b0 give "040904b0".
    std::snprintf(path, sizeof path, "\\StringFileInfo\\%04x%04x\\%s", translation[0], translation[1], name);
    char* value = nullptr;
    UINT chars = 0;
    // A missing text becomes an empty string, so it fails its own check and the later ones still
    // run.
    if (!VerQueryValueA(data.data(), path, reinterpret_cast<void**>(&value), &chars) || value == nullptr) return std::string();
    return std::string(value);
  };
  Check(text("FileVersion") == version, "FileVersion", text("FileVersion"));
  Check(text("ProductVersion") == version, "ProductVersion", text("ProductVersion"));
  Check(text("ProductName") == "Klarvex", "ProductName", text("ProductName"));
  Check(text("OriginalFilename") == "zu Klarvex.dll", "OriginalFilename", text("OriginalFilename"));
  Check(text("LegalCopyright").find("MIT License") != std::string::npos, "LegalCopyright names the licence",
        text("LegalCopyright"));
  Check(!text("FileDescription").empty(), "FileDescription", text("FileDescription"));
  Check(!text("CompanyName").empty(), "CompanyName", text("CompanyName"));

  std::printf("%d failed\n", failures);
  // 1 means the module failed a check or could not be read; 2 is kept for wrong usage.
  return failures == 0 ? 0 : 1;
}
