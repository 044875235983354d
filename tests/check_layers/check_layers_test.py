#!/usr/bin/env python3
"""Runs the layer check on fixture trees written to a temporary folder.

Usage: check_layers_test.py PATH/TO/check_layers.py
"""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None


def run_check(files, *extra):
    """Writes |files| ({path: text}) into a new tree and runs the check on it."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as out:
                out.write(text)
        done = subprocess.run([sys.executable, SCRIPT, "--root", root, *extra],
                              capture_output=True, text=True, check=False)
        return done.returncode, done.stdout + done.stderr


class CheckLayersTest(unittest.TestCase):
    def test_includes_downwards_pass(self):
        code, out = run_check({
            "platform/clock.h": "#pragma once\n#include <cstdint>\n",
            "logger/log.h": '#include "platform/clock.h"\n',
            "thread/simple_thread.cc": '#include "logger/log.h"\n#include "simple_thread.h"\n',
            "download/task.cc": '#include "peer/peer.h"\n#include "reporting/report.h"\n',
            # Tests and tools sit above everything and are not scanned.
            "tests/logger/log_test.cc": '#include "app/main_app.h"\n',
            "tools/mini_logcat/main.cc": '#include "ui/main_dlg.h"\n',
        })
        self.assertEqual(code, 0, out)

    def test_include_against_the_table_names_file_line_and_edge(self):
        cases = [
            ({"logger/file_logger.h": '#pragma once\n\n#include "thread/singleton.h"\n'},
             'logger/file_logger.h:3: includes "thread/singleton.h": logger -> thread goes against'),
            ({"peer/download_peer.h": '#include "download/download_block.h"\n'},
             'peer/download_peer.h:1: includes "download/download_block.h": peer -> download'),
            ({"core/value.cc": '#include <json/value.h>\n  #  include "reporting/des.h"\n'},
             'core/value.cc:2: includes "reporting/des.h": core -> reporting'),
            ({"thread/simple_thread.cc": '#include <curl/curl.h>\n#include <http/curl_http.h>\n'},
             'thread/simple_thread.cc:2: includes "http/curl_http.h": thread -> http'),
            ({"http/request.cc": '#include "tests/support/read_all.h"\n'},
             'http/request.cc:1: includes "tests/support/read_all.h": product code may not include tests/'),
            ({"gadgets/x.cc": '#include "platform/clock.h"\n'},
             "gadgets/x.cc:1: folder gadgets/ is not in the layer table"),
        ]
        for files, message in cases:
            with self.subTest(message=message):
                code, out = run_check(files)
                self.assertEqual(code, 1, out)
                self.assertIn(message, out)

    def test_cycle_between_folders_is_reported(self):
        code, out = run_check({
            "logger/file_logger.h": '#include "thread/singleton.h"\n',
            "thread/simple_thread.cc": '#include "logger/log.h"\n',
        })
        self.assertEqual(code, 1, out)
        self.assertIn("folder cycle logger -> thread -> logger: logger -> thread "
                      "(logger/file_logger.h:1), thread -> logger (thread/simple_thread.cc:1)", out)

    def test_graph_lists_edges_and_cycles_without_failing(self):
        code, out = run_check({
            "logger/report/des.cc": '#include "http/command.h"\n',
            "http/command.cc": '#include "logger/log.h"\n',
        }, "--graph", "--unit", "logger/report")
        self.assertEqual(code, 0, out)
        self.assertEqual(out.splitlines(), ["http -> logger", "logger/report -> http"])
        code, out = run_check({
            "logger/log.cc": '#include "http/command.h"\n',
            "http/command.cc": '#include "logger/log.h"\n',
        }, "--graph")
        self.assertEqual(code, 0, out)
        self.assertIn("cycle: http -> logger -> http", out.splitlines())


if __name__ == "__main__":
    SCRIPT = sys.argv.pop(1)
    unittest.main()
