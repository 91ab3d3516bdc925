#!/usr/bin/env python3
"""scripts/check-layers on small trees: a clean one passes, and each kind of fault fails
naming the file and line (or the map row) at fault."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts",
                      "check-layers")

MAP = """# map
<!-- layer-map -->
```text
0 platform : -
1 gki      : platform
2 hci      : gki ^stack/btu
3 stack/btu : hci
              gki   # a row goes on over indented lines
```
"""

CLEAN = {
    "docs/layers.md": MAP,
    "platform/CMakeLists.txt": "add_layer(platform SOURCES android_log.cc)\n",
    "gki/CMakeLists.txt": "add_layer(gki SOURCES gki_buffer.cc LIBS platform Threads::Threads)\n",
    "hci/CMakeLists.txt": "add_layer(hci\n  SOURCES userial.cc\n  LIBS gki btu)  # BTU: a declared pair\n",
    "stack/btu/CMakeLists.txt": "add_layer(btu SOURCES btu_task.cc LIBS hci gki)\n"
                                "add_executable(btu_tool btu_tool.cc)\n"
                                "target_link_libraries(btu_tool PRIVATE btu)\n",
    "platform/android_log.h": "#pragma once\n",
    "platform/android_log.cc": '#include "android_log.h"\n',
    "gki/gki.h": '#pragma once\n#include "android_log.h"\n',
    "gki/gki_buffer.cc": '#include "gki.h"\n#include <cstdio>\n',
    "hci/userial.cc": '#include "gki.h"\n#include "btu.h"\n',
    "stack/btu/btu.h": '#pragma once\n#include "gki.h"\n',
    "stack/btu/btu_task.cc": '#include "btu.h"\n// #include "nothing.h" is a comment\n',
}


def run(files):
    with tempfile.TemporaryDirectory() as root:
        for rel, text in files.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        r = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
        return r.returncode, r.stdout


class CheckLayers(unittest.TestCase):
    def test_clean_tree_passes(self):
        code, out = run(CLEAN)
        self.assertEqual(code, 0, out)
        self.assertIn("keep to the map", out)

    def test_each_fault_fails_and_names_its_place(self):
        cases = [
            # (what, changed files, the line the check must print)
            ("upward include not in the map",
             {"gki/gki_time.cc": '#include "gki.h"\n#include "btu.h"\n'},
             'gki/gki_time.cc:2: gki may not include "btu.h" of stack/btu'),
            ("downward include not in the map",
             {"stack/btu/btu_cb.cc": '#include "android_log.h"\n'},
             'stack/btu/btu_cb.cc:1: stack/btu may not include "android_log.h" of platform'),
            ("include through a relative path",
             {"platform/wakelock.cc": '#include "../gki/gki.h"\n'},
             'platform/wakelock.cc:1: platform may not include "../gki/gki.h" of gki'),
            ("link not in the map",
             {"gki/CMakeLists.txt": "add_layer(gki SOURCES gki_buffer.cc\n  LIBS platform btu)\n"},
             "gki/CMakeLists.txt:2: gki may not link btu of stack/btu"),
            ("program's link not in the map",
             {"stack/btu/CMakeLists.txt": "add_layer(btu SOURCES btu_task.cc LIBS hci gki)\n"
                                          "add_executable(btu_tool btu_tool.cc)\n"
                                          "target_link_libraries(btu_tool PRIVATE btu platform)\n"},
             "stack/btu/CMakeLists.txt:3: stack/btu may not link platform of platform"),
            ("include of a library it does not link",
             {"hci/CMakeLists.txt": "add_layer(hci SOURCES userial.cc LIBS btu)\n"},
             'hci/userial.cc:1: hci includes "gki.h" of gki but does not link its library'),
            ("header of no layer",
             {"gki/gki_time.cc": '#include "kit_hex.h"\n'},
             'gki/gki_time.cc:1: "kit_hex.h" is no header of any layer'),
            ("directory missing from the map",
             {"stack/l2cap/l2c_main.cc": '#include "btu.h"\n'},
             "stack/l2cap/l2c_main.cc: directory stack/l2cap is not in the layer map"),
            ("one header name in two layers",
             {"hci/gki.h": "#pragma once\n"},
             "gki.h: one header name in gki, hci"),
            ("upward entry without its mark",
             {"docs/layers.md": MAP.replace("^stack/btu", "stack/btu")},
             "hci -> stack/btu must be marked ^ (it sits higher)"),
            ("mark on an entry that is not upward",
             {"docs/layers.md": MAP.replace("1 gki      : platform", "1 gki      : ^platform")},
             "gki -> platform must be not marked ^ (it does not sit higher)"),
            ("map without its table",
             {"docs/layers.md": "# map\n"},
             "no ```text block after <!-- layer-map -->"),
        ]
        for what, changes, expected in cases:
            with self.subTest(what):
                files = dict(CLEAN)
                files.update(changes)
                code, out = run(files)
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)
                self.assertIn("check-layers: 1 fault(s)", out)


if __name__ == "__main__":
    unittest.main()
