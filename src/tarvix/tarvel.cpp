// Tarvel: the UD converter box. It speaks its own dialect: commands ended by a newline,
// frequencies in integer kHz, and its state as a string of digits ended by a result number.
#include "tarvix.hpp"
#include "toolkit/commands.hpp"
#include "toolkit/frequencies.hpp"
#include "toolkit/results.hpp"
#include "toolkit/startup.hpp"

#include <string>

using namespace rt;
using toolkit::code;
using toolkit::error_result;
using toolkit::logged;
using toolkit::ok;
using toolkit::result;

namespace tarvix {
namespace {

RT_PRIVATE_NAMES_OF("Tarvel")

// Firmware up to 2.1.3 sets the UD, RF and IF frequencies in one command and cannot report them.
bool old_freq_dialect(Obj self) {
    Ref fw_ver = self.attr("_fw_ver"_s);
    return fw_ver <= "VER"_g("2.1.3"_s);
}

// The static address commands came with firmware 3.0.2.2: the refusal before it, else null.
Ref static_ip_refusal(Obj self) {
    Ref fw_ver = self.attr("_fw_ver"_s);
    if (!(fw_ver < "VER"_g("3.0.2.2"_s))) return Ref();
    Ref message = format("This FW ver: %s not support query Static IP, please upgrade to v3.1.0 or later."_s,
                         self.attr("_fw_ver"_s));
    error(self.attr("_logger"_s), message);
    return result(code("ERROR_FW_NOT_SUPPORT"_s), kw<"msg">(message));
}

// The digit "0" to "9" that a text is, or 0: the box takes nothing else for a state item.
char ascii_digit(Obj text) {
    if (len(text) != 1) return 0;
    char32_t c = char_at(text, 0);
    return c >= '0' && c <= '9' ? static_cast<char>(c) : 0;
}

// str(value), a part of the connect command: an exact str copy of its characters, from which
// alone the command is built; a ValueError naming the part when it holds a control character or
// a line break, which would end the command early and send the rest as a command of its own.
Ref connect_part(Obj value, Obj name) {
    Ref text = exact_str(to_str(value));
    for (char32_t c : chars(text)) {
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || is_line_break(c))
            raise(ValueError, format("%s must hold no control character: %r"_s, name, text));
    }
    return text;
}

// __init__(self, *parent)
Ref init(Obj self, Obj parent) {
    call_with(super_(self).attr("__init__"_s), parent);
    toolkit::debug_module_line(self, "%s init"_s);
    if (self.attr("is_web_mode"_s)) {
        Ref address = connect_part(self.attr("address"_s), "address"_s);
        Ref link = connect_part(self.attr("_dev_interface"_s).attr("value"_s), "interface"_s);
        self.attr("connection"_s).method("sendCmd"_s, "connect:"_s + address + ":"_s + link);
    } else {
        self.attr("connection"_s).method("closeConnection"_s);
        "time"_g.attr("sleep"_s)(real(0.005));
        self.attr("connection"_s).method("initConnection"_s);
    }
    self.method("_initDevStruct"_s);
    self.set_attr("_delta_mgt"_s, none());
    Ref dev_type = "BrenkDevType"_g;
    if (self.attr("_ud_type"_s).is(dev_type.attr("DEV_UD_TVA"_s)) ||
        self.attr("_ud_type"_s).is(dev_type.attr("DEV_UD_TVB"_s))) {
        self.set_attr("_delta_mgt"_s, "UDDeltaFreqTableManager"_g(self.attr("sn"_s)));
        self.attr("_delta_mgt"_s).method("parse"_s);
    }
    return none();
}

// _initDevCmd(self)
Ref initDevCmd(Obj self) {
    super_(self).method("_initDevCmd"_s);
    Ref cmd_list = self.attr("_cmd_list"_s);
    cmd_list.del_item("_qLoaderVer"_s);
    cmd_list.del_item("_setDFUMode"_s);
    Ref rsp_string = "RspType"_g.attr("RSP_STRING"_s);
    toolkit::add_commands(cmd_list, rsp_string,
                          {
                              {"_querySN"_s, "QUERYSN?"_s},
                              {"_qHWVer"_s, "QUERYHWV?"_s},
                              {"_qFWVer"_s, "QUERYFWV?"_s},
                              {"_qMAC"_s, "QUERYMAC?"_s},
                              {"_resetIP"_s, "RESET_STATIC_IP"_s},
                              {"_resetIPReboot"_s, "RESET_STATIC_IP_REBOOT"_s},
                              {"_setLOFreq"_s, "FREQ"_s},
                              {"_setLOFreqNS"_s, "FREQ:NOSAVE"_s},
                              {"_queryFreq"_s, "QUERYFREQ?"_s},
                              {"_getState"_s, "UDGETSTATE"_s},
                              {"_setState"_s, "UDSETSTATE"_s},
                          });
    return none();
}

// _initDevStruct(self)
Ref initDevStruct(Obj self) {
    // The parent's set-up ends with a state read: it needs the terminator and the cache.
    self.set_attr("_cmd_ending"_s, "\n"_s);
    self.set_attr("__state"_p, dict());
    super_(self).method("_initDevStruct"_s);
    return none();
}

// queryStaticIP(self)
Ref queryStaticIP(Obj self) {
    Ref refusal = static_ip_refusal(self);
    if (!refusal.is_null()) return refusal;
    return self.method("_queryStaticIP"_s);
}

// resetStaticIP(self, reboot=False)
Ref resetStaticIP(Obj self, Obj reboot) {
    Ref refusal = static_ip_refusal(self);
    if (!refusal.is_null()) return refusal;
    if (reboot) return self.method("_resetIPReboot"_s);
    Ref ret = self.method("_resetIP"_s);
    // A failed reset that answered 0 still takes the reboot.
    if (!ok(ret) && ret.attr("RetData"_s) != 0) return ret;
    return self.method("_reboot"_s);
}

// getUDFreq(self)
Ref getUDFreq(Obj self) {
    return try_except(
        [&] {
            Ref freq_dict = toolkit::zero_freq_dict();
            if (old_freq_dialect(self)) {
                warning(self.attr("_logger"_s), "This FW ver not support query current frequency from UD"_s);
                return result(kw<"data">(freq_dict));
            }
            Ref ret = self.method("_queryFreq"_s);
            if (!ok(ret)) return ret;
            Ref freq_str = ret.attr("RetData"_s);
            if (len(freq_str) > 0) {
                Ref ud_freq = to_int(freq_str);
                freq_dict.set_item("UDFreq"_g.attr("UDFreq"_s).attr("name"_s), ud_freq);
            }
            return result(kw<"data">(freq_dict));
        },
        [&](Obj) { return logged(exception, self.attr("_logger"_s), result(code("ERROR_CMD"_s), "Exception"_s)); });
}

// _sendUDFreqCmd(self, freq_ud, freq_rf, freq_if, forceSend=False)
Ref sendUDFreqCmd(Obj self, Obj freq_ud, Obj freq_rf, Obj freq_if, Obj) {
    if (old_freq_dialect(self)) {
        Ref text = format("UDFREQ %d RFFREQ %d IFFREQ %d"_s, freq_ud, freq_rf, freq_if);
        return self.method("_sendCMD"_s, text, "RspType"_g.attr("RSP_STRING"_s));
    }
    return self.method("_setLOFreq"_s, to_str(to_int(freq_ud)));
}

// getUDState(self, item: Union[UDState, int] = UDState.NO_SET)
Ref getUDState(Obj self, Obj given_item) {
    Ref item = int_as_member<"UDState">(given_item);
    Ref ret = self.method("_getState"_s);
    if (!ok(ret)) return ret;
    return self.method("__checkUDState"_p, ret.attr("RetData"_s), item);
}

// setUDState(self, newState, item: Union[UDState, int] = UDState.NO_SET)
Ref setUDState(Obj self, Obj newState, Obj given_item) {
    Ref state;  // null until made: a failure before it has no state to log
    return try_except(
        [&] {
            Ref item = int_as_member<"UDState">(given_item);
            state = dict();
            Ref ud_state = "UDState"_g;
            if (item.is(ud_state.attr("NO_SET"_s))) {
                state = newState;
            } else {
                state = self.attr("__state"_p).method("copy"_s);
                if (item.is(ud_state.attr("SOURCE_100M"_s))) {
                    Ref source = "UD_REF"_g(newState).attr("value"_s);
                    state.set_item(item.attr("name"_s), source);
                } else {
                    state.set_item(item.attr("name"_s), newState);
                }
            }
            // One ASCII digit per item: other text would shift the items, or end the command
            // early and send the rest as a command of its own.
            std::string set_str;
            for (Py_ssize_t i = 0, items = len(ud_state) - 1; i < items; ++i) {
                Ref name = ud_state(integer(i)).attr("name"_s);
                Ref value = state[name];
                char digit = ascii_digit(to_str(value));
                if (!digit)
                    raise(ValueError, format("UD state item %s must be one digit, not %r"_s, name, value));
                set_str += digit;
            }
            Ref ret = self.method("_setState"_s, str(set_str.c_str()));
            return self.method("__checkUDState"_p, ret.attr("RetData"_s));
        },
        [&](Obj) {
            Ref logger = self.attr("_logger"_s);
            Ref ret = logged(exception, logger, result(code("ERROR_UD_STATE"_s), "SetUDState exception"_s));
            if (!state.is_null()) error(logger, state);
            return ret;
        });
}

// __checkUDState(self, state_str, item_get=UDState.NO_SET)
Ref checkUDState(Obj self, Obj given_state_str, Obj item_get) {
    Ref ud_state = "UDState"_g;
    // One digit per item, then a result number of one to three characters.
    Py_ssize_t length = len(given_state_str);
    Py_ssize_t members = len(ud_state);
    if (length < members || length > members + 2) {
        Ref message = format("Invalid state: %s"_s, given_state_str);
        return error_result(self.attr("_logger"_s), "ERROR_UD_STATE"_s, message);
    }
    return try_except(
        [&] {
            Py_ssize_t items = members - 1;
            Ref state_str = given_state_str;
            // The box locks within 11 polls: 0.3 s steps summed as floats, tested against 3 s.
            Ref step = real(0.3);
            double elapsed = 0;
            while (elapsed < 3) {
                for (Py_ssize_t i = 0; i < items; ++i) {
                    Ref value = to_int(state_str[i]);
                    self.attr("__state"_p).set_item(ud_state(integer(i)).attr("name"_s), value);
                }
                Ref rest = slice(state_str, items);
                if (!"RetCode"_g(to_int(rest)).is(code("OK"_s))) {
                    Ref message = format("Unknown UD state:%s(%s)"_s, slice(state_str, 0, items), rest);
                    return result(code("ERROR_UD_STATE"_s), message);
                }
                if (self.attr("__state"_p)["PLO_LOCK"_s] == 1) {
                    Ref cache = self.attr("__state"_p);
                    Ref data = item_get.is(ud_state.attr("NO_SET"_s)) ? cache : cache[item_get.attr("name"_s)];
                    return result(kw<"data">(data));
                }
                "time"_g.attr("sleep"_s)(step);
                elapsed += 0.3;
                state_str = self.method("_getState"_s).attr("RetData"_s);
            }
            Ref message = format("PLO unlock for %.1fs"_s, real(elapsed));
            return error_result(self.attr("_logger"_s), "ERROR_PLO_UNLOCK"_s, message);
        },
        [&](Obj) {
            Ref ret = result(code("ERROR_UD_STATE"_s), "UD state checking exception"_s);
            return logged(exception, self.attr("_logger"_s), ret);
        });
}

}  // namespace

Ref make_Tarvel() {
    Ref no_set = "UDState"_g.attr("NO_SET"_s);
    return ClassStatement(
               "Tarvel", {"UDConverter"_g},
               "Driver of a UD converter box, which speaks its own dialect:\n"
               "newline-terminated commands, frequencies in kHz, its state as a string\n"
               "of digits.\n"
               "\n"
               "Tarvel(sn, devtype, link[, address, dev_interface, is_web_mode]) takes\n"
               "positional arguments only. It reopens the link and starts the box,\n"
               "waiting up to 3.3 s for its PLO lock; a DEV_UD_TVA or DEV_UD_TVB box\n"
               "also reads its UD delta frequency from <sn>.csv in the files directory.")
        .def({
            def<init>("__init__", {"self", "*parent"}),
            def<initDevCmd>("_initDevCmd", {"self"}),
            def<initDevStruct>("_initDevStruct", {"self"}),
            def<queryStaticIP>("queryStaticIP", {"self"}),
            def<resetStaticIP>("resetStaticIP", {"self", "reboot"}, {boolean(false)}),
            def<getUDFreq>("getUDFreq", {"self"}),
            def<sendUDFreqCmd>("_sendUDFreqCmd", {"self", "freq_ud", "freq_rf", "freq_if", "forceSend"}, {boolean(false)}),
            def<getUDState>("getUDState", {"self", "item"}, {no_set}, {{"item", "Union[UDState, int]"}}),
            def<setUDState>("setUDState", {"self", "newState", "item"}, {no_set}, {{"item", "Union[UDState, int]"}}),
            def<checkUDState>("__checkUDState", {"self", "state_str", "item_get"}, {no_set}),
        })
        .create();
}

}  // namespace tarvix
