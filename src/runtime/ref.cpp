#include "ref.hpp"

#include <vector>

namespace rt {

namespace {

// The constants of this extension, in the order their files define them.
std::vector<Constant*>& constants() {
    static std::vector<Constant*>* const all = new std::vector<Constant*>;
    return *all;
}

}  // namespace

Constant::Constant(Ref (*make)(), Taken taken) : Obj(nullptr), make_(make), taken_(taken) {
    constants().push_back(this);
}

namespace detail {

void take_constants() {
    for (Constant* constant : constants()) {
        if (constant->taken_ == Constant::at_first_load && constant->p_ != nullptr) continue;
        Ref value = constant->make_();
        Py_XSETREF(constant->p_, value.release());
    }
}

}  // namespace detail

}  // namespace rt
