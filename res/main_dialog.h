#pragma once

#include "platform/windows/dialog_template.h"

#include <span>

const DialogTemplate& MainDialogTemplate();
// Every text that the status box shows, each in its widest form: the slot and the
// count at their largest (the count as the handheld's 32-bit one), so that the box
// can be made wide enough to show them whole.
std::span<const LPCWSTR> MainDialogStatusTexts();
