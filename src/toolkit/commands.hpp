// A driver's command table (_cmd_list: key -> (command text, reply type)) as every _initDevCmd
// writes its entries into it.
#pragma once

#include "runtime/runtime.hpp"

#include <initializer_list>

namespace toolkit {

// One entry: the key called on the object, and the command text that call sends.
struct Command {
    rt::Obj key;
    rt::Obj text;
};

// How a driver's _initDevCmd writes its entries: one assignment each (cmd_list[key] = entry), or
// one dictionary update with all of them (cmd_list.update({...})). A table of a dict subclass
// sees the difference.
enum class Written { one_by_one, in_one_update };

// (text, reply_type) under each key of cmd_list, in the order given.
inline void add_commands(rt::Obj cmd_list, rt::Obj reply_type, std::initializer_list<Command> commands,
                         Written written = Written::one_by_one) {
    using namespace rt;
    Ref entries = written == Written::one_by_one ? Ref(cmd_list) : dict();
    for (const Command& command : commands) {
        Ref entry = tuple(command.text, reply_type);
        entries.set_item(command.key, entry);
    }
    if (written == Written::in_one_update) cmd_list.method("update"_s, entries);
}

}  // namespace toolkit
