// Example board layout and accept-all checks for callers outside the module.
#include "tabulor.hpp"

using namespace rt;

namespace tabulor {
namespace {

// fake_rf_layout(): 4 boards, 1 IC per board, 4 channels per IC
Ref fake_rf_layout() { return tuple(integer(4), integer(1), integer(4)); }

// fake_check(a, b, c, d)
Ref fake_check(Obj, Obj b, Obj c, Obj d) { return result(kw<"data">(tuple(b, c, d))); }

// fake_ic_check(a, b, c)
Ref fake_ic_check(Obj, Obj, Obj c) { return result(kw<"data">(c)); }

}  // namespace

void define_placeholders() {
    define(def<fake_rf_layout>("fake_rf_layout"));
    define(def<fake_check>("fake_check", {"a", "b", "c", "d"}));
    define(def<fake_ic_check>("fake_ic_check", {"a", "b", "c"}));
}

}  // namespace tabulor
