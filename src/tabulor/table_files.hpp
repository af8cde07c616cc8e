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

// The table at `path` saved with `data`; `logger` names a staged file that a failed save leaves,
// or a table that may be left partly written.
// A link is followed (each link of a chain) only where the kernel's protected-symlinks rule lets
// this process follow it, whatever the system's setting, and the table it leads to is saved. The
// table is a regular file, and in a sticky world-writable directory one of this user or of the
// directory's owner, as the kernel's protected-regular rule asks of a file opened to be written:
// anything else raises (PermissionError for another user's link or file), and nothing is written.
// The table is replaced whole where the new file can take its rights: whatever runs at the same
// time, it then holds one whole old or new content. The data go to a file of this save's own
// beside it, hidden under a name no one can guess and without a table suffix, so no other save
// shares it, nothing planted at a name can take the table and no search for table files finds it.
// open(file, opener) opens a file for writing ("x" or "xb", as the caller's data needs): here the
// staged name, created exclusively by the opener and its owner's alone (a new table: as open()
// makes it). Before it is written it takes the table's owner and group, permission bits and ACL
// (none where the table had none); written, flushed to disk and renamed over the table, after
// which the directory is flushed too where it can be opened, so the rename outlasts a power cut.
// Other hard links of the table keep the old content. On failure the staged file is removed and
// the table stays as it was; a save killed mid-write leaves it behind.
// Where the new file cannot take the table's rights (a user saving another user's table), or the
// directory refuses it and the table exists, the table is written in place, as
// open(descriptor, None) opens a copy of its descriptor: owner, group, rights, ACL and hard links
// stay, and a process that may not write the table fails. Saves in place of one table take turns
// (an exclusive flock, waited for up to 10 s), and each reserves the space that the table grows by
// before it writes over the old, so a full disk fails the save with the table whole where the
// file system writes in place; a table past the file-size limit fails first. A save stopped once
// it has asked for the space, whatever stopped it, puts the old table back, or logs an ERROR that
// the table may be left partly written. A table whose name has changed since it was looked at (a
// file replaced, a link made or gone) is looked at again, five looks in all. A reader may see a
// partial table meanwhile, and a save killed mid-write leaves one.
void replace_file(rt::Obj logger, rt::Obj path, rt::Obj data, rt::Ref (*open)(rt::Obj file, rt::Obj opener));

}  // namespace tabulor
