// The two paths of parse through a calibration CSV file, each storing the rows into a new table
// through the manager's __updateDict: row by row as the csv reader gives them
// (calibration_parse_rows.cpp), and from the file's whole text, split here where it splits as the
// reader would split it (calibration_parse_text.cpp).
#pragma once

#include "calibration.hpp"

namespace tabulor::cali {

// Taken when the module loads (calibration_parse.cpp).
extern Constant strip_nul;         // methodcaller("replace", "\0", ""): NUL characters leave each line before the CSV reader
extern Constant field_size_limit;  // csv.field_size_limit

// One parse read row by row: each row stored into `table` as its first cell says.
struct RowParser {
    Obj self;
    Ref table;
    Ref logger;
    Ref ret;  // RetType() until the header check answers
    bool parsed_header = false;
    bool end = false;  // the END row was read

    // The rows of a file object, through the module's csv reader.
    void read(Obj file);
    // One row, a list of cells; false when reading stops there.
    bool row(Obj list);

private:
    class Cells;

    void update(Obj src, Obj key, Obj value) const;
    Ref level(Obj src, Obj key) const;
    void header(Obj key, Cells& cells);
    void dynamic_range(Cells& cells);
    void offsets(Obj key, Cells& cells);
    bool ranges(Obj key, Cells& cells);
    void temperature_adc(Obj key, Cells& cells);
    void temperature_compensation(Obj key, Cells& cells);
    void com_steps(Obj key, Cells& cells);
    void data(Cells& cells);
};

// The rows of a file's whole text, split as the csv reader splits them: taken only when every
// line splits at its commas alone (no quote, no line the reader's field limit could stop). False,
// with nothing stored, for any other text.
bool read_text(RowParser& rows, Obj text);

}  // namespace tabulor::cali
