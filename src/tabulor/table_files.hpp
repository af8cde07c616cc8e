// What the table managers share of their files: caller names that become part of a file name,
// and files replaced whole.
#pragma once

#include "runtime/runtime.hpp"

namespace tabulor {

// A text given by a caller (a serial number, a kit name, a frequency's text) as part of a file
// name in a table directory: an exact str copy of its characters, checked, from which alone the
// path is then built; a null Ref where they cannot be part of one: a path separator would lead
// out of the directory, a NUL cut the name short, and "." and ".." name directories. Anything but
// a str makes no part of a file name.
rt::Ref file_name_part(rt::Obj text);

// Whether `json` is the interpreter's json module with its writing functions as they came
// (dump, dumps, JSONEncoder with encode and iterencode, and the pure-Python encoder they run
// with an indent): then rt::indented_json gives the text they would write.
bool json_as_it_came(rt::Obj json);

// The file at `path` replaced whole by `data`: whatever runs at the same time, it holds one whole
// old or new content. A link stays a link: the file it leads to is replaced. The data go to a file
// of this save's own beside it, hidden under a name no one can guess and without a table suffix,
// so no other save shares it, nothing planted at a name can take the table and no search for
// table files finds it. open(staged, opener) creates and opens it exclusively ("x" or "xb", as
// the caller's data needs), the opener making it its owner's alone (a new file: as open() makes
// it). Before it is renamed over the old file it takes that file's rights: its owner and group
// where the process may give them, its permission bits and its ACL; where the group stays the
// saving user's, that group gets only what other users had. Written, flushed to disk and renamed,
// after which the directory is flushed too where it can be opened, so the rename outlasts a power
// cut. On failure the staged file is removed and the old file stays as it was; a save killed
// mid-write leaves it behind. Other hard links of the old file keep the old content.
void replace_file(rt::Obj path, rt::Obj data, rt::Ref (*open)(rt::Obj staged, rt::Obj opener));

}  // namespace tabulor
