// Text from outside the program made safe to show: a server's status line, its headers, a
// host name, an environment variable. Shown raw, such text could drive the terminal that reads
// stderr (an escape sequence sets its title or clears it) or garble a message box.
#pragma once

#include <string>
#include <string_view>

namespace tarvik {

// The UTF-8 text with every C0 control (U+0000-U+001F), DEL (U+007F) and C1 control
// (U+0080-U+009F) written as "\xNN", NN its code in two lowercase hex digits, and every byte
// that is not part of well-formed UTF-8 written the same way with its own value. All else,
// backslashes included, stays as it is.
std::string PrintableText(std::string_view utf8);

}  // namespace tarvik
