#include "stack.hpp"

#include <pthread.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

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

// f(item) for each item of a list, tuple, dict (keys and values) or set, read from its own storage:
// no code of anyone's runs meanwhile, so they stay where they are. Stops where f returns false.
template <class F>
void for_each_item(PyObject* value, F&& f) {
    if (PyList_Check(value) || PyTuple_Check(value)) {
        Py_ssize_t size = PySequence_Fast_GET_SIZE(value);
        PyObject** items = PySequence_Fast_ITEMS(value);
        for (Py_ssize_t i = 0; i < size; ++i) {
            if (!f(items[i])) return;
        }
    } else if (PyDict_Check(value)) {
        Py_ssize_t position = 0;
        PyObject *key, *item;
        while (PyDict_Next(value, &position, &key, &item)) {
            if (!f(key) || !f(item)) return;
        }
    } else if (PyAnySet_Check(value)) {
        Py_ssize_t position = 0;
        PyObject* key;
        Py_hash_t hash;
        while (_PySet_NextEntry(value, &position, &key, &hash)) {
            if (!f(key)) return;
        }
    }
}

// How many levels a descent takes through a value, each container looked at once. Containers that
// lead to one another (a cycle) form a group, which a path leaves for good once it leaves it; a
// path meets a container of its own again only within its group. A group's levels are the most a
// path can take there: each of its containers once, then one more where a container met again
// ends the path, or what the most a way out of the group takes. Exact for a value without cycles
// (the group of a container that holds itself is that container alone), never short of what the
// descent takes where there are cycles (the longest path that meets no container twice is no
// quicker to find than by trying them all, which is what a descent does).
class Nesting {
public:
    Nesting(const Descent& descent, long long levels) : descent_(descent), limit_(levels) {}

    bool fits(PyObject* value) { return levels_from(value, 0).levels <= limit_; }

private:
    static constexpr std::size_t none = SIZE_MAX;
    // Looked up one by one while they are few (no allocation for a small value), by hash beyond.
    static constexpr std::size_t few = 16;

    struct Container {
        PyObject* object;
        std::size_t low;      // the first met of the containers it leads to on the open path
        long long exits = 0;  // the most levels a way out of its group takes
        long long levels = 0;
        bool open = true;     // its group not yet complete
        bool cycle = false;   // it holds a container of its own open path
    };

    struct Reached {
        long long levels;
        std::size_t container;  // its place among those met, or none for what is no container
    };

    // The levels a descent takes from `value`, met `depth` containers down: more than the limit
    // where a path goes deeper; within a group not yet complete, what its caller does not read.
    Reached levels_from(PyObject* value, long long depth) {
        if (!descent_.goes_into(value)) return {0, none};
        if (depth == limit_) return {limit_ + 1, none};
        // This look's own frames, in case a descent's level took less than ours.
        if (stack_exhausted(descent_.where)) throw_error();
        std::size_t at = place_of(value);
        // Met again: an open one ends this path (one level more), a complete one takes its group's.
        if (at != none) return {containers_[at].open ? 1 : containers_[at].levels, at};
        at = add(value);
        open_.push_back(at);
        long long deeper = 0;
        for_each_item(value, [&](PyObject* item) {
            Reached reached = levels_from(item, depth + 1);
            if (reached.levels > limit_) {
                deeper = reached.levels;
                return false;
            }
            Container& container = containers_[at];
            if (reached.container != none && containers_[reached.container].open) {
                container.low = std::min(container.low, containers_[reached.container].low);
                container.cycle = true;
            } else {
                container.exits = std::max(container.exits, reached.levels);
            }
            return true;
        });
        if (deeper) return {deeper, at};
        if (containers_[at].low == at) close_group(at);
        return {containers_[at].levels, at};
    }

    std::size_t place_of(PyObject* object) const {
        if (places_.empty()) {
            for (std::size_t i = 0; i < containers_.size(); ++i) {
                if (containers_[i].object == object) return i;
            }
            return none;
        }
        auto found = places_.find(object);
        return found == places_.end() ? none : found->second;
    }

    std::size_t add(PyObject* object) {
        std::size_t at = containers_.size();
        containers_.push_back(Container{object, at});
        if (at == few) {
            for (std::size_t i = 0; i < at; ++i) places_.emplace(containers_[i].object, i);
        }
        if (at >= few) places_.emplace(object, at);
        return at;
    }

    // The group whose first met container is `first`, complete: its levels, for each of them.
    void close_group(std::size_t first) {
        auto members = std::lower_bound(open_.begin(), open_.end(), first);
        auto size = static_cast<long long>(open_.end() - members);
        long long exits = 0;
        bool cycle = size > 1;
        for (auto member = members; member != open_.end(); ++member) {
            exits = std::max(exits, containers_[*member].exits);
            cycle = cycle || containers_[*member].cycle;
        }
        long long levels = size + std::max(exits, cycle ? 1LL : 0LL);
        for (auto member = members; member != open_.end(); ++member) {
            containers_[*member].open = false;
            containers_[*member].levels = levels;
        }
        open_.erase(members, open_.end());
    }

    const Descent& descent_;
    long long limit_;
    std::vector<Container> containers_;  // in the order first met
    std::unordered_map<PyObject*, std::size_t> places_;  // their places, once they are more than a few
    std::vector<std::size_t> open_;  // the places of the containers of groups not yet complete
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
    if (Nesting(descent, levels).fits(value.get())) return;
    set_recursion_error(descent.where);
    throw_error();
}

}  // namespace rt
