// Text as C++ holds it (UTF-8 bytes) to and from the interpreter's, for code that reads a whole
// text in C++ and hands back only what it finds there (the calibration parse's fast path).
#pragma once

#include "ref.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace rt {

// The UTF-8 of a text, held by the text object itself (valid while it lives); none, with no
// error left behind, for a text the UTF-8 codec refuses (a lone surrogate).
std::optional<std::string_view> utf8(Obj text);

// The text of UTF-8 bytes; UnicodeDecodeError for bytes that are not UTF-8.
Ref str(std::string_view utf8);

// [str(piece) for piece in pieces]
Ref str_list(const std::vector<std::string_view>& pieces);

// float(text) of a number's text without spaces or underscores, read by the interpreter's own
// conversion (correctly rounded, a value beyond the range of double infinite); false where not
// all of the text reads as one number.
bool read_double(std::string_view text, double& value);

}  // namespace rt
