// Everything a module body or method body uses.
#pragma once

#include "classes.hpp"
#include "context.hpp"
#include "errors.hpp"
#include "function.hpp"
#include "json_writer.hpp"
#include "logging.hpp"
#include "module.hpp"
#include "numbers.hpp"
#include "objects.hpp"
#include "ref.hpp"
#include "scope.hpp"
#include "system.hpp"
#include "text.hpp"
#include "utf8.hpp"
#include "values.hpp"
