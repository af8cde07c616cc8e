// What the files of CalibrationTableManager share.
#pragma once

#include "runtime/runtime.hpp"

namespace tabulor::cali {

using rt::operator""_s;

// The class body, in its order: def_parser (calibration_parse.cpp) after _searchCaliFile;
// def_boards_offset (calibration_offsets.cpp) after queryCaliTableVer, then def_ranges
// (calibration_ranges.cpp), def_tc (calibration_offsets.cpp) and def_com (calibration_com.cpp).
void def_parser(rt::ClassStatement& statement);
void def_boards_offset(rt::ClassStatement& statement);
void def_ranges(rt::ClassStatement& statement);
void def_tc(rt::ClassStatement& statement);
void def_com(rt::ClassStatement& statement);

inline rt::Ref logger_of(rt::Obj self) { return self.attr("_CalibrationTableManager__logger"_s); }

// Whether the table database answers: web mode, unless the built-in table serves the manager.
inline bool from_database(rt::Obj self) {
    return self.attr("_CalibrationTableManager__web_mode"_s).truth() &&
           !self.attr("_CalibrationTableManager__support_polar"_s).truth();
}

// except BrenkTableDBError as e: log it and return e.ret
inline rt::Ref db_error_result(rt::Obj self, PyObject* caught) {
    rt::Ref ret = rt::Obj(caught).attr("ret"_s);
    rt::error(logger_of(self), "Exception: %s"_s, ret);
    return ret;
}

// try: return body()  except BrenkTableDBError as e: log it and return e.ret
template <class Body>
rt::Ref returning_db_error(rt::Obj self, Body&& body) {
    return rt::try_except(
        body, [&](PyObject* caught) { return db_error_result(self, caught); }, rt::global("BrenkTableDBError"_s));
}

// try: return body()  finally: db.cleanQueryCache()
// A getter that queues requests leaves none behind, however it ends: they would go out with
// the next batch and take the first places of its answers.
template <class Body>
rt::Ref emptying_queue(PyObject* db, Body&& body) {
    return rt::try_finally(body, [&] { rt::call_method(db, "cleanQueryCache"_s); });
}

// "BOARD_" + str(number)
inline rt::Ref board_name(PyObject* number) { return rt::add("BOARD_"_s, rt::to_str(number)); }

// The ICs along the chain, board after board: the entries "BOARD_1" onward that the dynamic
// ranges and the temperature compensation read.
inline long long ics_per_chain(rt::Obj self) {
    return rt::as_long(rt::mul(self.attr("_num_board"_s), self.attr("_num_ic_per_board"_s)));
}

// int(float(gain) * 10.0): the gain part of a DATA channel key.
inline rt::Ref gain_tenths(PyObject* gain) { return rt::to_int(rt::mul(rt::to_float(gain), rt::real(10.0))); }

}  // namespace tabulor::cali
