// A dialog template as data: what the handheld's resource compiler would have
// produced from a DIALOG statement, kept as plain C++ objects instead.
#pragma once

#include <span>

#include "platform/windows/types.h"

struct DialogItemTemplate {
  int id;
  LPCWSTR className;  // WC_EDIT or WC_BUTTON
  LPCWSTR caption;    // nullptr where the template gives none
  DWORD style;
  short x;  // position and size in dialog units
  short y;
  short cx;
  short cy;
};

struct DialogTemplate {
  int id;
  LPCWSTR title;
  DWORD style;
  DWORD exStyle;
  short x;
  short y;
  short cx;
  short cy;
  LPCWSTR fontName;
  int pointSize;
  std::span<const DialogItemTemplate> items;  // in template order, which is the tab order
};

// One image of an icon resource, as an embedded PNG file.
struct IconImage {
  int width;
  int height;
  std::span<const unsigned char> png;
};
