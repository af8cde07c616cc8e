// JSON text of plain data, written in C++: the interpreter's json writer runs its pure-Python
// encoder whenever it indents, which costs more than reading the data did.
#pragma once

#include "ref.hpp"

namespace rt {

// The text that json.dump(value, file, indent=indent, ensure_ascii=False) writes, to the byte,
// for a value made only of exact dict, list, tuple, str, int, float, bool and None (dictionary keys:
// str, int, float, bool or None), at any depth; the error json raises for such a value that is
// circular (ValueError) or nested deeper than the recursion limit (RecursionError), and
// RecursionError where the stack ends the nesting. For any other value (a subclass, another type,
// a text the UTF-8 codec refuses) a null Ref: the caller hands that value to json itself, whose
// result or error then stands, once the stack is known to hold json's encoder through the
// value's nesting (RecursionError otherwise).
Ref indented_json(Obj value, int indent);

}  // namespace rt
