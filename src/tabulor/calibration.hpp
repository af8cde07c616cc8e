// What the files of CalibrationTableManager share: the methods each file defines for the class
// statement in calibration_table.cpp, in class-body order, and the helpers of their bodies.
#pragma once

#include "tabulor.hpp"

namespace tabulor::cali {

using namespace rt;

RT_PRIVATE_NAMES_OF("CalibrationTableManager")

// calibration_parse.cpp
Ref updateDict(Obj self, Obj srcDict, Obj key, Obj value);
Ref basicCheck(Obj self, Obj table);
Ref parse(Obj self, Obj freq, Obj fileObject, Obj exportToJson);
// calibration_offsets.cpp
Ref getBoardsOffset(Obj self, Obj boards, Obj rf_mode_str, Obj chip);
// calibration_ranges.cpp
Ref getDR(Obj self, Obj rf_mode);
Ref getXXXDR(Obj self, Obj key);
Ref getCOMDR(Obj self);
Ref getELEDR(Obj self);
Ref getBoardCOMDR(Obj self, Obj mode, Obj board_idx);
Ref getBoardELEDR(Obj self, Obj mode, Obj board_idx);
// calibration_offsets.cpp
Ref getTC(Obj self);
// calibration_com.cpp
Ref appendComDictToList(Obj self, Obj comDict, Obj min, Obj max);
Ref searchComStepDR(Obj self, Obj board, Obj rf_mode_str, Obj min, Obj max, Obj polar);
Ref getComData(Obj self, Obj rf_mode_str, Obj board, Obj chip, Obj channel, Obj gain, Obj phase, Obj com_list);

// Whether the table database answers: web mode, unless the built-in table serves the manager.
inline bool from_database(Obj self) { return self.attr("__web_mode"_p) && !self.attr("__support_polar"_p); }

// except BrenkTableDBError as e: log it and return e.ret
inline Ref db_error_result(Obj self, Obj caught) {
    Ref ret = caught.attr("ret"_s);
    error(self.attr("__logger"_p), "Exception: %s"_s, ret);
    return ret;
}

// try: return body()  except BrenkTableDBError as e: log it and return e.ret
template <class Body>
Ref returning_db_error(Obj self, Body&& body) {
    return try_except(body, [&](Obj caught) { return db_error_result(self, caught); }, [] { return "BrenkTableDBError"_g; });
}

// try: return body()  finally: db.cleanQueryCache()
// A getter that queues requests leaves none behind, however it ends: they would go out with
// the next batch and take the first places of its answers.
template <class Body>
Ref emptying_queue(Obj db, Body&& body) {
    return try_finally(body, [&] { db.method("cleanQueryCache"_s); });
}

// "BOARD_" + str(number)
inline Ref board_name(Obj number) { return "BOARD_"_s + to_str(number); }

// The ICs along the chain, board after board: the entries "BOARD_1" onward that the dynamic
// ranges and the temperature compensation read.
inline long long ics_per_chain(Obj self) { return as_long(self.attr("_num_board"_s) * self.attr("_num_ic_per_board"_s)); }

// int(float(gain) * 10.0): the gain part of a DATA channel key.
inline Ref gain_tenths(Obj gain) { return to_int(to_float(gain) * 10.0); }

}  // namespace tabulor::cali
