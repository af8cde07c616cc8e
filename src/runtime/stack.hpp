// The C stack guard. The interpreter (3.11) does not watch the C stack: only the recursion limit
// bounds how deep it goes, and that limit may be raised past what a thread's stack holds. So our
// code watches it: a call of one of our functions, and our code where it goes deep, raises
// RecursionError while a margin of the thread's stack is still free, enough to raise the error,
// unwind and log it.
#pragma once

#include "ref.hpp"

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

namespace rt {

namespace detail {

// The lowest frame address at which our code goes on without a closer look: the low end of this
// thread's stack plus the margin; UINTPTR_MAX before the thread's first look.
extern constinit thread_local std::uintptr_t stack_floor __attribute__((tls_model("initial-exec")));

[[gnu::cold, gnu::noinline]] bool stack_short(std::uintptr_t frame, const char* where);

}  // namespace detail

// Whether the caller's frame stands within the margin; if so, RecursionError("maximum recursion
// depth exceeded" + where) is raised (set, for the caller to return or throw). The frame address
// rather than a local's: a sanitizer may keep locals on a stack of its own.
[[gnu::always_inline]] inline bool stack_exhausted(const char* where) {
    auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (frame >= detail::stack_floor) [[likely]] return false;
    return detail::stack_short(frame, where);
}

// The containers a descent through a value is inside of: one met again among them makes the value
// circular. Looked through one by one at the usual shallow depths, by hash below them.
class DescentPath {
public:
    // Goes into `container`; false, going into nothing, when the descent is already inside it.
    bool enter(PyObject* container);
    void leave();

private:
    static constexpr std::size_t shallow = 64;
    std::vector<PyObject*> containers_;   // outermost first
    std::unordered_set<PyObject*> deep_;  // those after the first `shallow`
};

// How interpreter code recurses through a value: whether it goes into a given object, and the
// stack one level takes it (measured on x86-64, with room to spare).
struct Descent {
    bool (*goes_into)(PyObject* value);
    std::size_t per_level;
    const char* where;  // the RecursionError's text after "maximum recursion depth exceeded"
};

// Before `value` goes to interpreter code that recurses through it as `descent` says (repr,
// json's encoder): RecursionError unless the stack holds a level for each level of the value's
// nesting. The nesting is read from what the lists, tuples, dicts and sets themselves hold, as
// the descent goes: a container met again on its own path ends that path. A container held many
// times is looked through once wherever the path above holds nothing that it leads to, and the
// look takes a few reads per item of the value at most: where containers that lead to one another
// give too many paths to follow, their nesting is bounded instead, never short of the deepest path.
void reserve_stack_for(Obj value, const Descent& descent);

}  // namespace rt
