"""The Python examples of README.md, run as a newcomer runs them: every ```python block as
written, in order, as one program in a fresh interpreter and an empty directory, with the files
directory and the table database at their defaults. Each block prints what its `# -> ` comments
show, in order. Run again in the same directory, the program finds the files of the first run
and does the same again."""

import json
import os
import re
import subprocess
import sys
from pathlib import Path

README = Path(__file__).resolve().parents[1] / "README.md"
BLOCK = re.compile(r"^```python\n(.*?)^```$", re.MULTILINE | re.DOTALL)
SHOWN = re.compile(r"# -> (.*)$", re.MULTILINE)
END_OF_BLOCK = "--- end of block ---"

# Runs the blocks in one namespace, as one program would, and marks where each block's output ends.
RUNNER = f"""
import json, sys
namespace = {{"__name__": "__main__"}}
for number, block in enumerate(json.load(sys.stdin), 1):
    exec(compile(block, f"README.md, python block {{number}}", "exec"), namespace)
    print({END_OF_BLOCK!r}, flush=True)
"""


def test_every_python_example_prints_what_the_readme_shows(tmp_path):
    blocks = BLOCK.findall(README.read_text(encoding="utf-8"))
    assert blocks
    env = {name: value for name, value in os.environ.items() if name not in ("QUORVEX_FILES_DIR", "QUORVEX_TABLE_DB")}
    runs = []
    for attempt in ("first run", "second run"):
        run = subprocess.run([sys.executable, "-c", RUNNER], input=json.dumps(blocks), cwd=tmp_path, env=env,
                             capture_output=True, text=True, check=False, timeout=60)
        printed = [output.splitlines() for output in run.stdout.split(END_OF_BLOCK + "\n")]
        assert run.returncode == 0, (attempt, run.stderr)
        assert len(printed) == len(blocks) + 1
        for number, (block, output) in enumerate(zip(blocks, printed), 1):
            assert output == SHOWN.findall(block), f"{attempt}, python block {number}"
        runs.append(run.stderr)
    assert runs[1] == runs[0]  # the same warnings
