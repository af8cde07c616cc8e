"""The probe modules `quorvex._probe._probe_base` and `quorvex._probe._probe_sub` (tests/probe/),
which exercise the runtime across extension modules.

They are no part of the package. Importing this module builds them once per process with CMake
(tests/support/probe_build.py), from this source tree as the package is built (the same compiler,
CXX and CXXFLAGS), into a temporary directory, and makes them importable as part of the installed
`quorvex` package. A child interpreter finds them too when its code starts with PRELUDE.
"""

import quorvex

from tests.support.probe_build import build, prelude

PATH = build()
quorvex.__path__.append(PATH)
PRELUDE = prelude(PATH)

from quorvex._probe import _probe_base, _probe_sub  # noqa: E402
