#include "stack.hpp"

#include <pthread.h>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>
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

// Where a look stands in a container's items: the next item of a list, tuple, dict (each key,
// then its value) or set is read from the container's own storage, so no code of anyone's runs and
// the items stay where they are between two reads.
class ItemCursor {
public:
    explicit ItemCursor(PyObject* container) : container_(container) {}

    // The reads of next() that go through a container's items, the last one included.
    static std::size_t reads(PyObject* container) {
        Py_ssize_t items = 0;
        if (PyList_Check(container) || PyTuple_Check(container)) {
            items = PySequence_Fast_GET_SIZE(container);
        } else if (PyDict_Check(container)) {
            items = 2 * PyDict_GET_SIZE(container);
        } else if (PyAnySet_Check(container)) {
            items = PySet_GET_SIZE(container);
        }
        return static_cast<std::size_t>(items) + 1;
    }

    // The next item; null after the last.
    PyObject* next() {
        if (PyList_Check(container_) || PyTuple_Check(container_)) {
            if (position_ == PySequence_Fast_GET_SIZE(container_)) return nullptr;
            return PySequence_Fast_ITEMS(container_)[position_++];
        }
        if (PyDict_Check(container_)) {
            if (value_ != nullptr) return std::exchange(value_, nullptr);
            PyObject* key;
            return PyDict_Next(container_, &position_, &key, &value_) ? key : nullptr;
        }
        PyObject* key;
        Py_hash_t hash;
        return PyAnySet_Check(container_) && _PySet_NextEntry(container_, &position_, &key, &hash) ? key : nullptr;
    }

private:
    PyObject* container_;
    Py_ssize_t position_ = 0;
    PyObject* value_ = nullptr;  // a dict's value, read with its key
};

constexpr std::size_t none = SIZE_MAX;

// The containers a look has met, each at its place in the order first met: looked up one by one
// while they are few, so a small value needs no hash table, and by hash beyond.
class Places {
public:
    std::size_t find(PyObject* object) const {
        if (index_.empty()) {
            auto found = std::find(objects_.begin(), objects_.end(), object);
            return found == objects_.end() ? none : static_cast<std::size_t>(found - objects_.begin());
        }
        auto found = index_.find(object);
        return found == index_.end() ? none : found->second;
    }

    std::size_t add(PyObject* object) {
        std::size_t at = objects_.size();
        objects_.push_back(object);
        if (at == few) {
            for (std::size_t i = 0; i < at; ++i) index_.emplace(objects_[i], i);
        }
        if (at >= few) index_.emplace(object, at);
        return at;
    }

private:
    static constexpr std::size_t few = 16;

    std::vector<PyObject*> objects_;
    std::unordered_map<PyObject*, std::size_t> index_;
};

// How many levels a descent takes through a value at most, each container looked at once.
// Containers that lead to one another (a cycle) form a group, which a path leaves for good once it
// leaves it; a path meets a container of its own again only within its group. A group's levels
// bound what a path takes from there: each of its containers once, then either one more (a
// container met again ends the path) or what the deepest way out of the group takes. Never short
// of what the descent takes (the longest path that meets no container twice is no quicker to find
// than by trying them all, which is what a descent does), but it may be long of it: where the
// exact look gives up, this bound refuses a value whose group of containers that each hold many
// of the others outnumbers the levels a stack holds (about 700 on a 256 KiB thread), however
// shallow its descent would be.
class GroupNesting {
public:
    explicit GroupNesting(const Descent& descent) : descent_(descent) {}

    // The bound for `value`, a container.
    long long levels(PyObject* value) {
        std::optional<Reached> reached = reach(value);
        for (;;) {
            if (reached) {
                if (path_.empty()) return reached->levels;
                take(path_.back().container, *reached);
            }
            if (PyObject* item = path_.back().items.next()) {
                reached = reach(item);
                continue;
            }
            // The container on top is done: what it takes goes to the one that holds it.
            std::size_t done = path_.back().container;
            path_.pop_back();
            if (containers_[done].low == done) close_group(done);
            reached = Reached{containers_[done].levels, done};
        }
    }

    // After levels(): the group of a container that the look met, as a number below groups().
    std::size_t group_of(PyObject* container) const { return containers_[places_.find(container)].group; }
    std::size_t groups() const { return containers_.size(); }

private:
    struct Container {
        std::size_t low;           // the first met of the containers it leads to on the open path
        std::size_t group = none;  // the place of its group's first met container, once complete
        long long exits = 0;       // the most levels a way out of its group takes
        long long levels = 0;
        bool cycle = false;        // it holds a container of its own open path
    };

    struct Reached {
        long long levels;
        std::size_t container;  // its place among those met, or none for what is no container
    };

    struct Step {
        std::size_t container;
        ItemCursor items;
    };

    bool open(std::size_t container) const { return containers_[container].group == none; }

    // `value`, met below the containers of the path: what it takes where that is known now; none
    // for a container met first, which goes onto the path to be looked through.
    std::optional<Reached> reach(PyObject* value) {
        if (!descent_.goes_into(value)) return Reached{0, none};
        std::size_t at = places_.find(value);
        // Met again: an open one ends this path (one level more), a complete one takes its group's.
        if (at != none) return Reached{open(at) ? 1 : containers_[at].levels, at};
        at = places_.add(value);
        containers_.push_back(Container{at});
        open_.push_back(at);
        path_.push_back(Step{at, ItemCursor(value)});
        return std::nullopt;
    }

    // What an item of `holder` takes: a way out of its group, or a way within it.
    void take(std::size_t holder, Reached item) {
        Container& container = containers_[holder];
        if (item.container != none && open(item.container)) {
            container.low = std::min(container.low, containers_[item.container].low);
            container.cycle = true;
        } else {
            container.exits = std::max(container.exits, item.levels);
        }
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
            containers_[*member].group = first;
            containers_[*member].levels = levels;
        }
        open_.erase(members, open_.end());
    }

    const Descent& descent_;
    Places places_;
    std::vector<Container> containers_;  // at their places
    std::vector<std::size_t> open_;      // the places of the containers of groups not yet complete
    std::vector<Step> path_;             // the containers being looked through, outermost first
};

// How many levels a descent takes through a value, found as the descent goes: down every path, a
// container met again on its own path ending that path (one level more, for the descent's look
// at it). A container whose look met no container above it on the path has looked through all
// that it leads to, and takes the same wherever it is met again while the path above holds none
// of those: it is looked through once there. A value without cycles so takes one visit per
// container (the containers a container leads to are never above it). With cycles the path above
// may hold some of them, and that is the case exactly where it holds a container of its group (a
// container above leads to it); the look then needs the groups: without them it stops at the
// first container met again on its own path. Where containers that lead to one another share
// their items the paths can be too many to follow: the look gives up once it has read the value's
// items a few times over.
class ExactNesting {
public:
    ExactNesting(const Descent& descent, long long levels, const GroupNesting* groups = nullptr)
        : descent_(descent), limit_(levels), groups_(groups), on_path_(groups ? groups->groups() : 0) {}

    // Whether the value nests within the limit; none where the look gave up, or met a cycle
    // without the groups.
    std::optional<bool> fits(PyObject* value) {
        std::optional<long long> reached = reach(value);
        for (;;) {
            if (gave_up_) return std::nullopt;
            if (reached) {
                if (*reached > limit_) return false;
                if (path_.empty()) return true;
                path_.back().levels = std::max(path_.back().levels, *reached);
            }
            if (++reads_ > budget_) return std::nullopt;
            Step& top = path_.back();
            if (PyObject* item = top.items.next()) {
                reached = reach(item);
                continue;
            }
            // The container on top is done: its levels go to the one that holds it.
            Step done = top;
            path_.pop_back();
            Container& container = containers_[done.container];
            container.depth = none;
            if (groups_) --on_path_[container.group];
            reached = 1 + done.levels;
            if (done.highest_cut >= done.depth) container.levels = *reached;
            if (!path_.empty()) path_.back().highest_cut = std::min(path_.back().highest_cut, done.highest_cut);
        }
    }

private:
    struct Container {
        std::size_t group;         // its group, where the groups are known
        std::size_t depth = none;  // its depth while it is on the path
        long long levels = -1;     // what it takes wherever its group is not on the path, once known
    };

    struct Step {
        std::size_t container;
        ItemCursor items;
        std::size_t depth;
        long long levels = 0;             // the most one of its items takes
        std::size_t highest_cut = none;   // the least depth of a container its look met on the path
    };

    // `value`, met below the containers of the path: what it takes where that is known now (more
    // than the limit where the path is as deep as the limit); none for a container to look
    // through, which goes onto the path.
    std::optional<long long> reach(PyObject* value) {
        if (!descent_.goes_into(value)) return 0;
        std::size_t depth = path_.size();
        if (static_cast<long long>(depth) == limit_) return limit_ + 1;
        std::size_t at = places_.find(value);
        if (at == none) {
            at = places_.add(value);
            containers_.push_back(Container{groups_ ? groups_->group_of(value) : none});
            budget_ += reads_per_read * ItemCursor::reads(value);
        }
        Container& container = containers_[at];
        if (container.levels >= 0 && (!groups_ || on_path_[container.group] == 0)) return container.levels;
        if (container.depth != none) {
            gave_up_ = !groups_;
            path_.back().highest_cut = std::min(path_.back().highest_cut, container.depth);
            return 1;
        }
        container.depth = depth;
        if (groups_) ++on_path_[container.group];
        path_.push_back(Step{at, ItemCursor(value), depth});
        return std::nullopt;
    }

    // How many times over the look may read the items of the containers it met (beyond a few
    // reads of its own) before it gives up.
    static constexpr std::size_t reads_per_read = 2;

    const Descent& descent_;
    long long limit_;
    const GroupNesting* groups_;
    std::vector<std::size_t> on_path_;   // by group: how many of its containers are on the path
    Places places_;
    std::vector<Container> containers_;  // at their places
    std::vector<Step> path_;             // the containers being looked through, outermost first
    std::size_t reads_ = 0;
    std::size_t budget_ = 4096;
    bool gave_up_ = false;               // met a container again on its path, without the groups
};

// Whether a descent through `value`, a container, takes `levels` at most.
bool nests_within(PyObject* value, const Descent& descent, long long levels) {
    // Without a cycle the exact look needs no groups.
    if (std::optional<bool> fits = ExactNesting(descent, levels).fits(value)) return *fits;
    GroupNesting groups(descent);
    if (groups.levels(value) <= levels) return true;
    return ExactNesting(descent, levels, &groups).fits(value).value_or(false);
}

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
    if (nests_within(value.get(), descent, levels)) return;
    set_recursion_error(descent.where);
    throw_error();
}

}  // namespace rt
