// Replies that a server, a proxy or anyone on the path of a plain-HTTP request could send
// to break the client: odd head lines, odd bytes, lengths that lie. The HTTP client's
// tests and the file fetch's tests take them from this one table.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "platform/windows/types.h"

namespace tarvik::test {

struct HostileReply {
  enum class FailsAt { kNothing, kSend, kRead };

  const char* name;
  std::string bytes;  // the whole reply as it goes on the wire, head included
  FailsAt failsAt;
  DWORD error;       // the last-error code of the failed call; 0 when nothing fails
  std::string body;  // the body the client hands over when nothing fails
};

std::vector<HostileReply> HostileReplies();

// Names the case in a test's output instead of its bytes.
inline void PrintTo(const HostileReply& reply, std::ostream* out) { *out << reply.name; }

}  // namespace tarvik::test
