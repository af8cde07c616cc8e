// The table-database client and its exception.
#include "tabulor.hpp"

using namespace rt;

namespace tabulor {

Ref make_BrenkTableDBError() { return ClassStatement("BrenkTableDBError", {PyExc_Exception}).create(); }

Ref make_BrenkTableDB() {
    return ClassStatement("_BrenkTableDB", {},
                          "Loads the database query module dynamically and packs query information into a payload.")
        .create();
}

}  // namespace tabulor
