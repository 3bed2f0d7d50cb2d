// Everything that Tarvik's own code uses of the application framework.
#pragma once

#include "platform/framework/cstring.h"
#include "platform/framework/cwinapp.h"
#include "platform/framework/cwnd.h"
#include "platform/framework/message_map.h"
#include "platform/windows/icon.h"
#include "platform/windows/last_error.h"
#include "platform/windows/messages.h"
#include "platform/windows/types.h"
