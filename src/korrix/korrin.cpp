// Korrin: the driver of the UD converter board. It keeps the converter's operations and adds
// the serial numbers of the board and of its converter module, the LO configuration and a
// 100 MHz external reference.
#include "korrix.hpp"
#include "toolkit/commands.hpp"
#include "toolkit/results.hpp"
#include "toolkit/startup.hpp"

using namespace rt;
using toolkit::ok;
using toolkit::result;

namespace korrix {
namespace {

// __init__(self, *parent)
Ref init(Obj self, Obj parent) {
    call_with(super_(self).attr("__init__"_s), parent);
    toolkit::debug_module_line(self, "%s init"_s);
    self.set_attr("_dfu_support"_s, boolean(true));
    self.method("_initDevStruct"_s);
    // After the structures exist: the board also accepts a 100 MHz external reference.
    self.attr("_ref_external"_s)["supported_freq"_s].method("append"_s, integer(100000));
    return none();
}

// _initDevCmd(self)
Ref initDevCmd(Obj self) {
    super_(self).method("_initDevCmd"_s);
    Ref rsp_string = "RspType"_g.attr("RSP_STRING"_s);
    toolkit::add_commands(self.attr("_cmd_list"_s), rsp_string,
                          {
                              {"_qSN"_s, "GET_TARVEL_SN"_s},
                              {"_qModSN"_s, "GET_MODULE_SN"_s},
                              {"_getLOConfig"_s, "GET_LO_CONFIG"_s},
                              {"_setLOConfig"_s, "SET_LO_CONFIG"_s},
                              {"_queryStaticIP"_s, "GET_STATIC_IP"_s},
                          });
    return none();
}

// querySN(self, sn_type=UD_SN_TYPE.TARVEL)
Ref querySN(Obj self, Obj given_sn_type) {
    // Each kind: its member name, which is also its key in the result, and its command.
    const struct {
        Obj name;
        Obj command;
    } kinds[] = {{"TARVEL"_s, "_qSN"_s}, {"VELT"_s, "_qModSN"_s}};
    Ref sn_kind = "UD_SN_TYPE"_g;
    Ref sn_type = sn_kind(given_sn_type);
    Ref sn_dict = dict();
    Ref serial;
    for (const auto& kind : kinds) {
        if (!contains(sn_type, sn_kind.attr(kind.name))) continue;
        Ref ret = self.method(kind.command);
        if (!ok(ret)) return ret;
        serial = ret.attr("RetData"_s);
        sn_dict.set_item(kind.name, serial);
    }
    // One kind asked: its serial number alone.
    return result(kw<"data">(len(sn_dict) == 1 ? serial : sn_dict));
}

// getLOConfig(self, returnIntValue=False)
Ref getLOConfig(Obj self, Obj returnIntValue) {
    Ref ret = self.method("_getLOConfig"_s);
    if (!ok(ret)) return ret;
    Ref lo = to_int(ret.attr("RetData"_s));
    if (!returnIntValue) lo = "UD_LO_CONFIG"_g(lo);
    ret.set_attr("RetData"_s, dict({{"lo"_s, lo}}));
    Ref logger = self.attr("_logger"_s);
    info(logger, "Get LO config: %s"_s, ret.attr("RetData"_s));
    return ret;
}

// setLOConfig(self, config)
Ref setLOConfig(Obj self, Obj given_config) {
    Ref config = "UD_LO_CONFIG"_g(given_config);
    info(self.attr("_logger"_s), "Setting LO config to %s"_s, config);
    Ref ret = self.method("_setLOConfig"_s, to_str(config.attr("value"_s)));
    if (!ok(ret)) return ret;
    return result();
}

}  // namespace

Ref make_Korrin() {
    return ClassStatement(
               "Korrin", {"UDConverter"_g},
               "Driver of a UD converter board: a UDConverter that also reads the\n"
               "serial numbers of the board and of its converter module, sets the LO\n"
               "configuration and takes a 100 MHz external reference.\n"
               "\n"
               "Korrin(sn, devtype, link[, address, dev_interface, is_web_mode]) takes\n"
               "positional arguments only and starts the board itself.")
        .def({
            def<init>("__init__", {"self", "*parent"}),
            def<initDevCmd>("_initDevCmd", {"self"}),
            def<querySN>("querySN", {"self", "sn_type"}, {"UD_SN_TYPE"_g.attr("TARVEL"_s)}),
            def<getLOConfig>("getLOConfig", {"self", "returnIntValue"}, {boolean(false)}),
            def<setLOConfig>("setLOConfig", {"self", "config"}),
        })
        .create();
}

}  // namespace korrix
