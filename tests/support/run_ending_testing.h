// Clearing the end request between runs, for tests that run the program's loop several
// times in one process.
#pragma once

namespace tarvik {

// Forgets the end request and the signal that made it.
void ResetEndForTesting();

}  // namespace tarvik
