#include "stack.hpp"

#include <pthread.h>

#include <algorithm>

namespace rt {

namespace {

// What runs between two looks at the stack: raising and logging the error, with its traceback,
// at the deepest point a look admits (a sanitizer's frames are larger).
#ifdef __SANITIZE_ADDRESS__
constexpr std::uintptr_t margin = 32 * 1024;
#else
constexpr std::uintptr_t margin = 16 * 1024;
#endif

// The floor of this thread; 0 (no guard) where its stack's bounds cannot be read. For the main
// thread the size is the stack rlimit, up to which the kernel grows it, less what the arguments
// and environment above it take. Read once per thread, as the interpreter reads them.
std::uintptr_t read_floor() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
    void* low = nullptr;
    std::size_t size = 0;
    int failed = pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    return failed ? 0 : reinterpret_cast<std::uintptr_t>(low) + margin;
}

void set_recursion_error(const char* where) {
    PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s", where);
}

// Whether a value nests no deeper than a number of levels, as a descent goes into it.
class Nesting {
public:
    Nesting(const Descent& descent, long long levels) : descent_(descent), levels_(levels) {}

    // `value` at `depth` containers down.
    bool fits(PyObject* value, long long depth) {
        if (!descent_.goes_into(value)) return true;
        if (depth == levels_) return false;
        // This look's own frames, in case a descent's level took less than ours.
        if (stack_exhausted(descent_.where)) throw_error();
        if (!path_.enter(value)) return true;
        bool fit = items_fit(value, depth + 1);
        path_.leave();
        return fit;
    }

private:
    // No code of anyone's runs while the items are read: they stay where they are.
    bool items_fit(PyObject* value, long long depth) {
        if (PyList_Check(value) || PyTuple_Check(value)) {
            Py_ssize_t size = PySequence_Fast_GET_SIZE(value);
            PyObject** items = PySequence_Fast_ITEMS(value);
            for (Py_ssize_t i = 0; i < size; ++i) {
                if (!fits(items[i], depth)) return false;
            }
        } else if (PyDict_Check(value)) {
            Py_ssize_t position = 0;
            PyObject *key, *item;
            while (PyDict_Next(value, &position, &key, &item)) {
                if (!fits(key, depth) || !fits(item, depth)) return false;
            }
        } else if (PyAnySet_Check(value)) {
            Py_ssize_t position = 0;
            PyObject* key;
            Py_hash_t hash;
            while (_PySet_NextEntry(value, &position, &key, &hash)) {
                if (!fits(key, depth)) return false;
            }
        }
        return true;
    }

    const Descent& descent_;
    long long levels_;
    DescentPath path_;
};

}  // namespace

namespace detail {

constinit thread_local std::uintptr_t stack_floor __attribute__((tls_model("initial-exec"))) = UINTPTR_MAX;

bool stack_short(std::uintptr_t frame, const char* where) {
    if (stack_floor == UINTPTR_MAX) {
        stack_floor = read_floor();
        if (frame >= stack_floor) return false;
    }
    // Below the thread's stack: code running on a stack of its own (a coroutine library's).
    if (frame < stack_floor - margin) return false;
    set_recursion_error(where);
    return true;
}

}  // namespace detail

bool DescentPath::enter(PyObject* container) {
    auto first_deep = containers_.begin() + static_cast<std::ptrdiff_t>(std::min(containers_.size(), shallow));
    if (std::find(containers_.begin(), first_deep, container) != first_deep || deep_.contains(container)) return false;
    if (containers_.size() >= shallow) deep_.insert(container);
    containers_.push_back(container);
    return true;
}

void DescentPath::leave() {
    if (containers_.size() > shallow) deep_.erase(containers_.back());
    containers_.pop_back();
}

void reserve_stack_for(Obj value, const Descent& descent) {
    if (!descent.goes_into(value.get())) return;
    if (stack_exhausted(descent.where)) throw_error();
    auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (frame < detail::stack_floor) return;
    auto levels = static_cast<long long>((frame - detail::stack_floor) / descent.per_level);
    if (Nesting(descent, levels).fits(value.get(), 0)) return;
    set_recursion_error(descent.where);
    throw_error();
}

}  // namespace rt
