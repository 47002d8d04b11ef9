#!/usr/bin/env python3
"""Probes scripts/check-layering on small made-up src/ trees.

Each case writes a tree into a temporary directory, runs the script on it
and checks its exit status and that its output names what it must (an
offence as FILE:LINE: reason, an arrow of the printed folder graph) and
nothing it must not.
"""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-layering")

# A small table for most cases: two folders share layer 2.
LAYERS = "base=0,zero=0,low=1,mid=2,peer=2,cmd=99,main=100"

# A tree that keeps every rule; cases add files to it or replace some.
CLEAN = {
    "main.cpp": '#include "main/dispatch.hpp"\n',
    "base/a.hpp": "#include <vector>\n#include <sys/stat.h>\n",
    "zero/z.hpp": '#include <string>\n',
    "low/b.hpp": '#include "base/a.hpp"\n',
    "low/b.cpp": '#include "low/b.hpp"\n#include "base/a.hpp"\n',
    "mid/c.hpp": '#include "low/b.hpp"\n#include "base/a.hpp"\n',
    "peer/p.hpp": '#include "mid/c.hpp"\n',
    "cmd/v.hpp": '#include "peer/p.hpp"\n',
    "cmd/fam/w.cpp": '#include "cmd/v.hpp"\n#include "mid/c.hpp"\n',
    "main/dispatch.hpp": '#include "cmd/v.hpp"\n',
}

# The built-in table, lowest first, as the graph prints it.
BUILT_IN = ["base (0)", "text (0.5)", "workspace (1)", "cli (1.5)", "artifact (2)", "store (3)",
            "model (4)", "settings (4.5)", "trees (5)", "worktree (6)", "tracking (7)", "commit (8)",
            "sync (10)", "maintenance (12)", "history (13)", "records (14)", "foreign (15)",
            "cmd (99)", "main (100)"]

# (name, files added to CLEAN (or, for the built-in table, the whole tree),
#  table or None for the built-in one, exit status, texts the output holds,
#  texts it must not hold)
CASES = [
    ("clean tree passes and prints its graph", {}, LAYERS, 0,
     ["base (0) -> (none)", "low (1) -> base 2", "mid (2) -> base 1, low 1",
      "peer (2) -> mid 1", "cmd (99) -> mid 1, peer 1", "main (100) -> cmd 1"],
     [":1:", "cycle"]),
    ("upward include", {"low/b.cpp": '#include "base/a.hpp"\n#include "mid/c.hpp"\n'}, LAYERS, 1,
     ["src/low/b.cpp:2: low -> mid: low/ must not include the higher layer mid/", "low (1) -> base 2, mid 1"],
     []),
    ("angle brackets around a header of ours", {"low/b.cpp": "#include <vector>\n#include <base/a.hpp>\n"},
     LAYERS, 1, ["src/low/b.cpp:2: <base/a.hpp>: a header of ours"], ["b.cpp:1:"]),
    ("angle brackets around system headers pass", {"mid/s.cpp": "#include <vector>\n#include <sys/stat.h>\n"},
     LAYERS, 0, [], [":1:"]),
    ("relative include with ../", {"mid/c.cpp": '#include "../base/a.hpp"\n'}, LAYERS, 1,
     ['src/mid/c.cpp:1: "../base/a.hpp": relative include'], []),
    ("relative include with ./", {"mid/c.cpp": '#  include "./c.hpp"\n'}, LAYERS, 1,
     ['src/mid/c.cpp:1: "./c.hpp": relative include'], []),
    ("include that resolves next to the includer", {"cmd/mid/c.hpp": "", "cmd/x.cpp": '#include "mid/c.hpp"\n'},
     LAYERS, 1, ['src/cmd/x.cpp:1: "mid/c.hpp": resolves next to the including file'], []),
    ("include that names no folder", {"mid/c.cpp": '#include "c.hpp"\n'}, LAYERS, 1,
     ['src/mid/c.cpp:1: include "c.hpp" names no folder'], []),
    ("new file at the root of src/", {"foo.cpp": "int x;\n"}, LAYERS, 1,
     ["src/foo.cpp:1: src/ holds folders and main.cpp only"], []),
    ("main.cpp alone at the root passes", {"main.cpp": '#include "cmd/v.hpp"\n'}, LAYERS, 0,
     ["main (100) -> cmd 2"], [":1:"]),
    ("new folder without a layer", {"extra/x.hpp": '#include "base/a.hpp"\n'}, LAYERS, 1,
     ["src/extra:1: folder 'extra/' has no layer", "extra (?) -> base 1"], []),
    ("folders of one layer include each other", {"mid/c.cpp": '#include "peer/p.hpp"\n'}, LAYERS, 1,
     ["src/mid/c.cpp:1: cycle: mid -> peer -> mid"], ["higher layer"]),
    ("cycle through three folders of one layer",
     {"a/a.hpp": '#include "b/b.hpp"\n', "b/b.hpp": '#include "c/c.hpp"\n', "c/c.hpp": '#include "a/a.hpp"\n'},
     LAYERS + ",a=3,b=3,c=3", 1, ["src/a/a.hpp:1: cycle: a -> b -> c -> a"], ["b -> c -> a -> b", "higher layer"]),
    ("library folder includes cmd/", {"peer/q.cpp": '#include "cmd/v.hpp"\n'}, LAYERS, 1,
     ["src/peer/q.cpp:1: peer -> cmd: only cmd/ and main/ include cmd/"], []),
    ("folder above cmd/ but not main/ includes it", {"top/t.cpp": '#include "cmd/v.hpp"\n'}, LAYERS + ",top=200", 1,
     ["src/top/t.cpp:1: top -> cmd: only cmd/ and main/ include cmd/"], []),
    ("main/ includes cmd/", {"main/table.cpp": '#include "cmd/v.hpp"\n#include "low/b.hpp"\n'}, LAYERS, 0,
     ["main (100) -> low 1, cmd 2"], [":1:"]),
    ("base/ includes a folder of its own layer", {"base/a.cpp": '#include "zero/z.hpp"\n'}, LAYERS, 1,
     ["src/base/a.cpp:1: base -> zero: base/ includes nothing of ours but base/"], []),
    ("built-in table: every folder, in layer order",
     {f"{line.split()[0]}/x.hpp": "" for line in BUILT_IN}, None, 0,
     ["\n".join(f"  {line} -> (none)" for line in BUILT_IN) + "\n"], []),
    # The built-in table: cli/ sits on base/, text/ and workspace/ only.
    ("built-in table: cli/ over base/, text/, workspace/",
     {"base/a.hpp": "", "text/t.hpp": "", "workspace/w.hpp": "",
      "cli/c.cpp": '#include "base/a.hpp"\n#include "text/t.hpp"\n#include "workspace/w.hpp"\n'},
     None, 0, ["cli (1.5) -> base 1, text 1, workspace 1"], []),
    ("built-in table: cli/ must not include store/",
     {"store/s.hpp": "", "cli/c.cpp": '#include "store/s.hpp"\n'}, None, 1,
     ["src/cli/c.cpp:1: cli -> store: cli/ must not include the higher layer store/"], []),
    ("built-in table: worktree/ must not include tracking/",
     {"tracking/t.hpp": "", "worktree/w.cpp": '#include "tracking/t.hpp"\n'}, None, 1,
     ["src/worktree/w.cpp:1: worktree -> tracking: worktree/ must not include the higher layer tracking/"], []),
    ("built-in table: main/ over cmd/ over foreign/",
     {"foreign/f.hpp": "", "cmd/v.hpp": '#include "foreign/f.hpp"\n',
      "main/m.cpp": '#include "cmd/v.hpp"\n'}, None, 0,
     ["foreign (15) -> (none)", "cmd (99) -> foreign 1", "main (100) -> cmd 1"], []),
]


def write_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, "src", rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


class CheckLayering(unittest.TestCase):
    def test_cases(self):
        for name, files, layers, status, wanted, unwanted in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                tree = dict(CLEAN) if layers is not None else {}
                tree.update(files)
                write_tree(tmp, tree)
                args = [sys.executable, SCRIPT] + (["--layers", layers] if layers else []) + ["src"]
                run = subprocess.run(args, cwd=tmp, capture_output=True, text=True)
                self.assertEqual(run.returncode, status, run.stdout + run.stderr)
                self.assertIn("folder graph of src", run.stdout)
                for text in wanted:
                    self.assertIn(text, run.stdout)
                for text in unwanted:
                    self.assertNotIn(text, run.stdout)


if __name__ == "__main__":
    unittest.main()
