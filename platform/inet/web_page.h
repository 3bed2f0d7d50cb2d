// Whether a body is a web page rather than a file: a network that wants a sign-in first (a
// hotel's, a train's) answers every request with its sign-in page and status 200.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarvik::inet {

// Reads the start of a body as it arrives, in pieces of any size, and tells as soon as it can
// whether the body begins, after any white space and a UTF-8 byte-order mark, with
// "<!DOCTYPE html" or "<html" in any case. Nothing else about the body is judged.
class WebPageStart {
 public:
  enum class Verdict { kUndecided, kWebPage, kNotWebPage };

  // Takes the next bytes of the body; once decided, the verdict stays.
  Verdict Add(std::string_view bytes);
  Verdict Current() const { return verdict_; }

 private:
  Verdict Step(unsigned char byte);

  Verdict verdict_ = Verdict::kUndecided;
  std::size_t bomMatched_ = 0;  // bytes of the byte-order mark seen so far
  bool bomSeen_ = false;
  std::size_t tagMatched_ = 0;  // bytes of the tag seen so far, 0 while in the white space
  bool doctypeAlive_ = true;
  bool htmlAlive_ = true;
};

}  // namespace tarvik::inet
