// The version block: the program's file and product version and its version strings.
//
// It lives in its own ELF section, ".tarvik.version", as a run of NUL-terminated
// "key=value" strings, so that a standard tool reads it back from the built program:
//
//   readelf -p .tarvik.version tarvik
//
// The handheld keeps these strings as UTF-16. Here they are stored as UTF-8 on purpose:
// readelf prints UTF-8 strings as they are, and would show UTF-16 as one character per
// string. The keys of the fixed part are spelt as in a resource script's VERSIONINFO
// statement; the entries after "StringFileInfo" are that string table's strings.
#include <array>
#include <cstddef>
#include <string_view>

#include "build_settings.h"

namespace {

constexpr std::string_view kVersion = TARVIK_VERSION;

// The fixed part holds the version as four 16-bit numbers, so the project's version
// must have exactly that shape.
constexpr bool IsFourPartVersion(std::string_view version) {
  int parts = 0;
  long value = -1;
  for (char c : version) {
    if (c == '.') {
      if (value < 0) return false;
      ++parts;
      value = -1;
    } else if (c >= '0' && c <= '9') {
      value = (value < 0 ? 0 : value * 10) + (c - '0');
      if (value > 0xFFFF) return false;
    } else {
      return false;
    }
  }
  return value >= 0 && parts == 3;
}
static_assert(IsFourPartVersion(kVersion), "the project version must be four numbers from 0 to 65535");

// The version strings write the version with commas, "1, 0, 0, 1", as resource
// scripts always have; the fixed part keeps the dotted form.
enum class Form { kAsIs, kCommas };

struct Entry {
  std::string_view key;
  std::string_view value;
  Form form = Form::kAsIs;
};

constexpr Entry kEntries[] = {
    // The fixed part.
    {"FILEVERSION", kVersion},
    {"PRODUCTVERSION", kVersion},
    {"FILEFLAGS", "0"},
    {"FILEOS", "VOS__WINDOWS32"},
    {"FILETYPE", "VFT_APP"},
    // One string table: US English (0409), Unicode (04b0).
    {"StringFileInfo", "040904b0"},
    {"Comments", ""},
    {"FileDescription", "Tarvik  Application"},
    {"FileVersion", kVersion, Form::kCommas},
    {"InternalName", "Tarvik"},
    {"LegalTrademarks", ""},
    {"OriginalFilename", "tarvik.exe"},
    {"PrivateBuild", ""},
    {"ProductName", "Tarvik Application"},
    {"ProductVersion", kVersion, Form::kCommas},
    {"SpecialBuild", ""},
};

// Writes the block to out and returns its size; with no out it only counts, so the
// same code sizes the array and then fills it.
constexpr std::size_t Serialise(char* out) {
  std::size_t size = 0;
  auto put = [&](char c) {
    if (out != nullptr) out[size] = c;
    ++size;
  };
  for (const Entry& entry : kEntries) {
    for (char c : entry.key) put(c);
    put('=');
    for (char c : entry.value) {
      if (entry.form == Form::kCommas && c == '.') {
        put(',');
        put(' ');
      } else {
        put(c);
      }
    }
    put('\0');
  }
  return size;
}

constexpr std::size_t kBlockSize = Serialise(nullptr);

constexpr std::array<char, kBlockSize> BuildBlock() {
  std::array<char, kBlockSize> block{};
  Serialise(block.data());
  return block;
}

}  // namespace

// Nothing in the program reads the block, so "used" stops the compiler from dropping it
// and "retain" stops the linker from discarding the section under --gc-sections.
#if defined(__has_attribute)
#if __has_attribute(retain)
#define TARVIK_KEEP_SECTION __attribute__((used, retain))
#endif
#endif
#ifndef TARVIK_KEEP_SECTION
#define TARVIK_KEEP_SECTION __attribute__((used))
#endif

namespace {
__attribute__((section(".tarvik.version"))) TARVIK_KEEP_SECTION const std::array<char, kBlockSize>
    kVersionBlock = BuildBlock();
}  // namespace
