/*
 * Resets the three end-request globals, so that the next run starts without them.
 */
#include "tests/support/run_ending_testing.h"

#include "platform/windows/run_ending_state.h"

namespace tarvik {

void ResetEndForTesting() {
  end_state::caughtSignal = 0;
  end_state::endSignal = 0;
  end_state::endRequested = false;
}

}  // namespace tarvik
