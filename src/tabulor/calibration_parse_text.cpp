// The calibration CSV file read from its whole text: split here as the csv reader would split it,
// its DATA rows stored straight where that stores what the row parser would.
#include "calibration_parse.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tabulor::cali {
namespace {

// int(text) of a text the interpreter reads as written: a sign and up to 18 digits.
bool plain_int(std::string_view text, long long& value) {
    std::size_t sign = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (text.size() == sign || text.size() - sign > 18) return false;
    for (char c : text.substr(sign))
        if (c < '0' || c > '9') return false;
    std::from_chars(text.data() + sign, text.data() + text.size(), value);
    if (text[0] == '-') value = -value;
    return true;
}

// float(text) of a plain decimal text: sign, digits with one point, exponent.
bool plain_float(std::string_view text, double& value) {
    std::size_t i = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    std::size_t digits = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (digits == 0 || text.size() > 64) return false;
    if (i < text.size()) {
        if (text[i] != 'e' && text[i] != 'E') return false;
        std::size_t j = i + 1 < text.size() && (text[i + 1] == '+' || text[i + 1] == '-') ? i + 2 : i + 1;
        if (j == text.size()) return false;
        for (; j < text.size(); ++j)
            if (text[j] < '0' || text[j] > '9') return false;
    }
    // Correctly rounded, as the interpreter's own conversion, which takes what this one leaves
    // (a value beyond the range of double).
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
    if (error == std::errc() && end == text.data() + text.size()) return true;
    return read_double(text, value);
}

// The first cells the row parser reads a row by; it passes over any other row.
bool known_key(std::string_view key) {
    for (std::string_view known : {"VER", "REALVER", "SN", "FCENTER", "DR", "OFFSET_TX", "OFFSET_RX", "COMDR", "ELEDR",
                                   "TEMPADC", "TC", "COMSTEPDR", "DATA", "END"})
        if (key == known) return true;
    return false;
}

// src[key] when it is an exact dictionary; a null Ref when it is absent or anything else.
Ref dict_level(Obj src, Obj key) {
    Ref found = own_get(src, key);
    return !found.is_null() && is_exactly(found, types::dict) ? found : Ref();
}

// The row parser's level(src, key) for a level that is a dictionary or absent; a null Ref for
// any other.
Ref level_of(Obj src, Obj key) {
    Ref found = own_get(src, key);
    if (!found.is_null() && !found.is_none()) return is_exactly(found, types::dict) ? found : Ref();
    Ref level = dict();
    src.set_item(key, level);
    return level;
}

// The names a row's cells give, made once per parse.
class Names {
public:
    Obj get(std::string_view prefix, std::string_view cell) {
        std::string name(prefix);
        name.append(cell);
        Ref& text = made_[name];
        if (text.is_null()) text = str(name);
        return text;
    }

private:
    std::unordered_map<std::string, Ref> made_;
};

// One parse of a whole text: every row the row parser reads is handed to it, but for DATA rows
// stored straight.
struct TextParser {
    RowParser& rows;
    Names names{};
    Ref last_steps{};                  // the step table the last DATA row stored straight went to
    std::string_view last_place[4]{};  // that row's mode, board, chip and step cells
    bool own_update = true;            // rows may be stored straight, as the class's own __updateDict stores them

    bool read(Obj text) {
        std::optional<std::string_view> whole = utf8(text);
        if (!whole) return false;
        std::string_view all = *whole;
        // Universal newlines leave no CR; one would end a row for the reader.
        if (all.find('"') != std::string_view::npos || all.find('\r') != std::string_view::npos) return false;
        std::string without_nul;
        if (all.find('\0') != std::string_view::npos) {
            without_nul.reserve(all.size());
            for (char c : all)
                if (c) without_nul += c;
            all = without_nul;
        }
        auto limit = static_cast<std::size_t>(as_long(field_size_limit()));
        for (std::size_t start = 0, stop; start < all.size(); start = stop + 1) {
            stop = std::min(all.find('\n', start), all.size());
            if (stop - start > limit) return false;
        }
        std::vector<std::string_view> cells;
        for (std::size_t start = 0, stop; start < all.size(); start = stop + 1) {
            stop = std::min(all.find('\n', start), all.size());
            if (stop == start) continue;
            cells.clear();
            std::size_t cell = start;
            for (std::size_t i = start; i < stop; ++i) {
                if (all[i] != ',') continue;
                cells.emplace_back(all.data() + cell, i - cell);
                cell = i + 1;
            }
            cells.emplace_back(all.data() + cell, stop - cell);
            if (own_update && cells[0] == "DATA" && data(cells)) continue;
            last_steps = Ref();
            if (!known_key(cells[0])) continue;
            if (!rows.row(str_list(cells))) break;
            // What a row ran (a header check, a log handler) may have replaced __updateDict.
            own_update = finds_own<updateDict>(rows.self, "__updateDict"_p);
        }
        return true;
    }

    // The row parser's DATA row of plain cells, stored straight: what __updateDict and the
    // lookups would do to levels that exist or are absent. False, with nothing stored, for a row
    // the row parser must read (a short row, a cell the interpreter reads its own way, a level
    // absent or of another type).
    bool data(const std::vector<std::string_view>& cells) {
        long long phase = 0, first = 0, second = 0;
        double gain = 0, third = 0, fourth = 0;
        if (cells.size() < 21 || !plain_float(cells[10], gain) || !plain_int(cells[12], phase) ||
            !plain_int(cells[16], first) || !plain_int(cells[17], second) || !plain_float(cells[19], third) ||
            !plain_float(cells[20], fourth))
            return false;
        gain *= 10.0;
        if (!(std::fabs(gain) < 9.2e18)) return false;
        // The step table of the row's mode, board, chip and step: that of the row before when
        // these cells are the same and no other row ran since.
        std::string_view place[] = {cells[1], cells[3], cells[5], cells[14]};
        if (last_steps.is_null() || !std::equal(std::begin(place), std::end(place), std::begin(last_place))) {
            Ref steps = step_table(cells);
            if (steps.is_null()) return false;
            last_steps = steps;
            std::copy(std::begin(place), std::end(place), std::begin(last_place));
        }
        // "%s_%d_%d" % (channel, gain, phase)
        char numbers[48];
        char* end = std::to_chars(numbers, numbers + 24, static_cast<long long>(gain)).ptr;
        *end++ = '_';
        end = std::to_chars(end, numbers + sizeof numbers, phase).ptr;
        std::string setting;
        setting.reserve(cells[7].size() + 1 + static_cast<std::size_t>(end - numbers));
        setting.append(cells[7]).append(1, '_').append(numbers, end);
        Ref values = list(integer(first), integer(second), real(third), real(fourth));
        last_steps.set_item(str(setting), values);
        return true;
    }

    // table[BOARD_<board>][mode] / DATA_CHIP_<chip> / COM_<step>, the last two made where absent;
    // a null Ref where the row parser would find something else.
    // Each level is held while the next is looked up: a key's __eq__ may change the table.
    Ref step_table(const std::vector<std::string_view>& cells) {
        Ref per_board = dict_level(rows.table, names.get("BOARD_", cells[3]));
        if (per_board.is_null()) return per_board;
        Ref per_mode = dict_level(per_board, names.get("", cells[1]));
        if (per_mode.is_null()) return per_mode;
        Ref chips = level_of(per_mode, names.get("DATA_CHIP_", cells[5]));
        return chips.is_null() ? chips : level_of(chips, names.get("COM_", cells[14]));
    }
};

}  // namespace

bool read_text(RowParser& rows, Obj text) { return TextParser{rows}.read(text); }

}  // namespace tabulor::cali
