// The with statement: a context manager's __exit__ runs however its block ends.
#pragma once

#include "errors.hpp"
#include "ref.hpp"

#include <type_traits>
#include <utility>

namespace rt {

namespace detail {

// __enter__() of the manager, and its bound __exit__, looked up on its type as `with` does.
std::pair<Ref, Ref> enter(Obj manager);
// __exit__ with the exception being raised by the block; re-raises it unless __exit__ suppresses it.
void exit_raising(Obj exit);

}  // namespace detail

// with manager as value: body(value)
// A body may return a Ref: the value of a `return` inside the block, or a null Ref for a block
// that runs to its end. with() hands it on; a block whose exception __exit__ suppressed ends
// as one that ran to its end (null), and the statements after the with block run, as in Python.
template <class Body>
auto with(Obj manager, Body&& body) -> decltype(body(manager)) {
    auto [value, exit] = detail::enter(manager);
    using Result = decltype(body(manager));
    // The value a body returns, or none for a body that runs to its end.
    std::conditional_t<std::is_void_v<Result>, bool, Result> result{};
    try {
        if constexpr (std::is_void_v<Result>)
            body(Obj(value));
        else
            result = body(Obj(value));
    } catch (...) {
        set_error_from_current_exception();
        detail::exit_raising(exit);
        return Result();
    }
    exit(none(), none(), none());
    if constexpr (!std::is_void_v<Result>) return result;
}

}  // namespace rt
