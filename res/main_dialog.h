#pragma once

#include "platform/windows/dialog_template.h"

const DialogTemplate& MainDialogTemplate();
