// The length that the reply being read announced, for a view that shows a download's
// progress (tarvik-fetch's terminal line). The download code never asks for it, so the
// dialog's own texts stay as they are.
#pragma once

#include <cstdint>
#include <optional>

namespace tarvik::inet {

// The Content-Length of the latest reply whose head came in, while its request stays open:
// during a download, the body being read. None once that request is closed, before any reply,
// when the reply announced no length (a chunked body, one that ends with the connection, the
// reply to a HEAD request) or when it announced one that is no plain number.
std::optional<std::uint64_t> AnnouncedBodyLength();

}  // namespace tarvik::inet
