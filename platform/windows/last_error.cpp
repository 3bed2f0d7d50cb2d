#include "platform/windows/last_error.h"

#include "platform/windows/failure_record.h"

namespace {
thread_local DWORD last_error = ERROR_SUCCESS;
}

DWORD GetLastError() { return last_error; }

void SetLastError(DWORD error) {
  last_error = error;
  // A record explains the code that its call left; a new code is another failure.
  ForgetFailureRecord();
}
