/*
 * Turns writes to a closed pipe into ordinary errors and checks stdout for line rewriting.
 */
#include "platform/console/standard_streams.h"

#include <signal.h>
#include <unistd.h>

namespace tarvik::console {

void KeepRunningWithoutAReader() { signal(SIGPIPE, SIG_IGN); }

std::optional<LineRewrite> StandardOutputRewrite() { return LineRewriteFor(STDOUT_FILENO); }

}  // namespace tarvik::console
