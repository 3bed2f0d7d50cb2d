// The program's resource table, which the platform reads by ID.
#include "platform/windows/resources.h"
#include "res/embedded_icons.h"
#include "res/main_dialog.h"
#include "res/resource.h"

namespace resources {

// Null means that no dialog has this id; otherwise the pointer stays valid for the whole run.
const DialogTemplate* FindDialogTemplate(int id) {
  return id == IDD_MAIN ? &MainDialogTemplate() : nullptr;
}

std::span<const IconImage> FindIconImages(int id) {
  if (id != IDR_MAINFRAME) return {};
  // Static because the returned span only points at this array and would dangle if it were local.
  static const IconImage images[] = {
      {32, 32, embedded::kIconPng32},
      {16, 16, embedded::kIconPng16},
  };
  return images;
}

// Both ids must match; any other control gets an empty span.
std::span<const LPCWSTR> FindTextsShownWhole(int dialogId, int controlId) {
  if (dialogId != IDD_MAIN || controlId != IDC_STATUS) return {};
  return MainDialogStatusTexts();
}

}  // namespace resources
