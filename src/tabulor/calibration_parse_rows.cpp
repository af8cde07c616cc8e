// The calibration CSV file read row by row through the csv reader into the in-memory table.
#include "calibration_parse.hpp"

namespace tabulor::cali {

// The cells of a row, taken from the front as each kind of row reads them.
class RowParser::Cells {
public:
    explicit Cells(Obj row) : row_(row) {
        if (!is_a(row, types::list)) raise(TypeError, "a CSV row must be a list");
    }

    // The row is the caller's list: code run between two takes (an override) may shrink it.
    Ref take() {
        if (next_ >= own_len(row_)) raise(IndexError, "pop from empty list");
        return own_item(row_, next_++);
    }
    void drop(int count = 1) {
        while (count-- > 0) take();
    }
    Ref pair() {
        Ref first = take();
        return list(first, take());
    }
    // The cells not taken yet.
    Ref rest() const { return own_slice(row_, next_); }

private:
    Ref row_;  // a list, as the CSV reader makes them
    Py_ssize_t next_ = 0;
};

namespace {

bool is_header(Obj key) { return key == "VER"_s || key == "REALVER"_s || key == "SN"_s || key == "FCENTER"_s; }

}  // namespace

void RowParser::read(Obj file) {
    Ref lines = types::map(strip_nul, file);
    for (Ref cells : iterate("csv"_g.method("reader"_s, lines))) {
        if (cells && !row(cells)) return;
    }
}

bool RowParser::row(Obj list) {
    Cells cells(list);
    Ref key = cells.take();
    if (!parsed_header && is_header(key)) {
        header(key, cells);
    } else if (key == "DR"_s) {
        dynamic_range(cells);
    } else if (key == "OFFSET_TX"_s || key == "OFFSET_RX"_s) {
        offsets(key, cells);
    } else if (key == "COMDR"_s || key == "ELEDR"_s) {
        return ranges(key, cells);
    } else if (key == "TEMPADC"_s) {
        temperature_adc(key, cells);
    } else if (key == "TC"_s) {
        temperature_compensation(key, cells);
    } else if (key == "COMSTEPDR"_s) {
        com_steps(key, cells);
    } else if (key == "DATA"_s) {
        data(cells);
    } else if (key == "END"_s) {
        end = true;
    }
    return true;
}

void RowParser::update(Obj src, Obj key, Obj value) const { self.method("__updateDict"_p, src, key, value); }

// src[key], created as an empty dictionary where absent.
Ref RowParser::level(Obj src, Obj key) const {
    update(src, key, dict());
    return src[key];
}

// VER, REALVER, SN, FCENTER: <value>
void RowParser::header(Obj key, Cells& cells) {
    Ref value = cells.take();
    debug(logger, "%s: %s"_s, key, value);
    update(table, key, value);
}

// DR: the [min, max] of each mode, RX first
void RowParser::dynamic_range(Cells& cells) {
    Ref dr = level(table, "DR"_s);
    Ref reversed = types::reversed("RFMode"_g);
    for (Ref mode : iterate(reversed)) {
        Ref low = to_float(cells.take());
        Ref high = to_float(cells.take());
        Ref name = mode.attr("name"_s);
        debug(logger, "%smode DR: {%.6f~%.6f}"_s, name, low, high);
        update(dr, name, list(low, high));
    }
}

// OFFSET_<mode>: one integer per channel, board by board, IC by IC
void RowParser::offsets(Obj key, Cells& cells) {
    Ref mode = key.method("partition"_s, "_"_s)[2];
    long long boards = as_long(self.attr("_num_board"_s));
    long long ics = as_long(self.attr("_num_ic_per_board"_s));
    long long channels = as_long(self.attr("_num_channel_per_ic"_s));
    for (long long b = 1; b <= boards; ++b) {
        Ref per_mode = level(level(table, board_name(integer(b))), mode);
        for (long long i = 1; i <= ics; ++i) {
            Ref chip = level(per_mode, format("OFFSET_CHIP_%d"_s, integer(i)));
            for (long long k = 1; k <= channels; ++k) update(chip, format("CHANNEL_%d"_s, integer(k)), to_int(cells.take()));
        }
    }
}

// COMDR, ELEDR: mode, -, board, -, values...; the first of them checks the header rows first.
// False when the check rejects the file: reading stops there.
bool RowParser::ranges(Obj key, Cells& cells) {
    if (!parsed_header) {
        // The table is withdrawn while its header is checked: a rejected file leaves none in use.
        self.set_attr("_CaliTable"_s, dict());
        ret = self.method("__basicCheck"_p, table);
        if (!toolkit::ok(ret)) return false;
        self.set_attr("_CaliTable"_s, table);
    }
    Ref mode = cells.take();
    cells.drop();
    Ref board = board_name(cells.take());
    cells.drop();
    Ref per_mode = level(level(table, board), mode);
    Ref values = list();
    for (Ref cell : iterate(cells.rest())) {
        if (cell) append(values, to_float(cell));
    }
    update(per_mode, key, values);
    parsed_header = true;
    return true;
}

// TEMPADC: -, board, -, value; the same value for both modes
void RowParser::temperature_adc(Obj key, Cells& cells) {
    cells.drop();
    Ref board = table[board_name(cells.take())];
    cells.drop();
    Ref value = cells.take();
    update(board["TX"_s], key, value);
    update(board["RX"_s], key, value);
}

// TC: -, board, -, TX pair, RX pair
void RowParser::temperature_compensation(Obj key, Cells& cells) {
    cells.drop();
    Ref board = table[board_name(cells.take())];
    cells.drop();
    update(board["TX"_s], key, cells.pair());
    update(board["RX"_s], key, cells.pair());
}

// COMSTEPDR: mode, -, board, -, -, step, -, low, -, high
void RowParser::com_steps(Obj key, Cells& cells) {
    Ref mode = cells.take();
    cells.drop();
    Ref board = board_name(cells.take());
    cells.drop(2);
    Ref step = cells.take();
    cells.drop();
    Ref low = cells.take();
    cells.drop();
    Ref high = cells.take();
    Ref steps = level(table[board][mode], key);
    update(steps, "COM_"_s + step, list(low, high));
}

// DATA: mode, -, board, -, chip, -, channel, -, -, gain, -, phase, -, step, -, int, int, -, float, float
void RowParser::data(Cells& cells) {
    Ref mode = cells.take();
    cells.drop();
    Ref board = board_name(cells.take());
    cells.drop();
    Ref chip = cells.take();
    cells.drop();
    Ref channel = cells.take();
    cells.drop(2);
    Ref gain = gain_tenths(cells.take());
    cells.drop();
    Ref phase = to_int(cells.take());
    cells.drop();
    Ref setting = format("%s_%d_%d"_s, channel, gain, phase);
    Ref step = cells.take();
    cells.drop();
    Ref first = to_int(cells.take());
    Ref second = to_int(cells.take());
    cells.drop();
    Ref third = to_float(cells.take());
    Ref values = list(first, second, third, to_float(cells.take()));
    Ref chips = level(table[board][mode], "DATA_CHIP_"_s + chip);
    level(chips, "COM_"_s + step).set_item(setting, values);
}

}  // namespace tabulor::cali
