// Log calls of method bodies: the text is formatted with the interpreter's % first and the
// logger receives one finished string. A record the logger would drop is not formatted when
// formatting it could have no visible effect (a plain Logger, exact built-in arguments that fit
// their conversions); it is formatted as before otherwise.
#pragma once

#include "ref.hpp"
#include "text.hpp"

#include <cstddef>

namespace rt {

namespace detail {

struct Level {
    PyObject* (*method)();  // the logger method's name
    int number;             // logging's number of the level
};

// Whether logger.<level>(message % args) may be left out: the logger drops the record and
// forming the text can neither fail nor run code of anyone's.
bool drops_harmlessly(Obj logger, const Level& level, Obj message, PyObject* const* args, std::size_t nargs);

template <Literal L>
PyObject* name_of() {
    static PyObject* const name = intern(L.text);
    return name;
}

// logger.<L>(message % args), for records of level number N.
template <Literal L, int N>
struct LogCall {
    template <class... A>
    void operator()(Obj logger, Obj message, const A&... args) const {
        static constexpr Level level{&name_of<L>, N};
        if constexpr (sizeof...(A) == 0) {
            call_method(logger, Obj(name_of<L>()), message);
        } else {
            PyObject* values[] = {value_of(args)...};
            if (drops_harmlessly(logger, level, message, values, sizeof...(A))) return;
            call_method(logger, Obj(name_of<L>()), format(message, args...));
        }
    }
};

}  // namespace detail

inline constexpr detail::LogCall<"debug", 10> debug;
inline constexpr detail::LogCall<"info", 20> info;
inline constexpr detail::LogCall<"warning", 30> warning;
inline constexpr detail::LogCall<"error", 40> error;
// Inside rt::try_except's handler: the record carries the traceback of the handled exception.
inline constexpr detail::LogCall<"exception", 40> exception;

}  // namespace rt
