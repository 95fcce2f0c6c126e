#!/usr/bin/env python3
"""scripts/check_includes over small planted trees: it passes the allowed directions and names each wrong one."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check_includes")


def run(files):
    with tempfile.TemporaryDirectory() as root:
        for rel, text in files.items():
            path = os.path.join(root, "src", rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True, timeout=60)
        return done.returncode, done.stdout


# Headers every case may point at.
HEADERS = {
    "app/log.h": "#pragma once\n",
    "protocol/in_packet.h": '#include "app/log.h"\n',
    "net/net.h": '#include "protocol/in_packet.h"\n',
    "session/client.h": '#include "net/net.h"\n#include <vector>\n',
    "platform/hot_keys.h": '#include <QObject>\n#include "session/client.h"\n',
    "ui/app/console_seams.h": "#pragma once\n",
    "ui/browser/browser_form.h": '#include "ui/app/console_seams.h"\n',
    "ui/tools/transfer_form.h": '#include "ui/browser/browser_form.h"\n#include "ui/app/console_seams.h"\n',
    "ui/quickreply/faq_form.h": '#include "ui/app/console_seams.h"\n',
    "ui/console/customer_form.h": '#include "ui/quickreply/faq_form.h"\n#include "platform/hot_keys.h"\n',
    "main.cpp": '#include "ui/console/customer_form.h"\n#include "ui/tools/transfer_form.h"\n',
    # Beside src/, where no include of the program may reach.
    "../outside.h": "#pragma once\n",
}


class CheckIncludesTest(unittest.TestCase):
    def test_a_tree_in_layer_order_passes(self):
        code, out = run(HEADERS)
        self.assertEqual(code, 0, out)

    def test_each_wrong_way_include_fails_and_is_named(self):
        cases = [
            ("app/config.cpp", '#include "session/client.h"\n'),
            ("protocol/parser.cpp", '#include "net/net.h"\n'),
            ("session/faq.cpp", '#include "platform/hot_keys.h"\n'),
            ("platform/tray.cpp", '#include "ui/app/console_seams.h"\n'),
            ("ui/console/chat_pane.cpp", '#include "ui/tools/transfer_form.h"\n'),
            ("ui/tools/tool_windows.cpp", '#include "ui/console/customer_form.h"\n'),
            ("ui/quickreply/windows.cpp", '#include "ui/console/customer_form.h"\n'),
            ("ui/app/login_form.cpp", '#include "ui/browser/browser_form.h"\n'),
            ("net/http.cpp", "#include <QString>\n"),
            ("session/x11.cpp", "#include <X11/Xlib.h>\n"),
            ("newlayer/thing.cpp", '#include "app/log.h"\n'),
            # The windows reach the network only through the session.
            ("ui/console/customer_form.cpp", '#include "net/net.h"\n'),
            ("platform/tray.cpp", '#include "net/net.h"\n'),
            # A relative include counts where it lands.
            ("session/client.cpp", '#include "../ui/console/customer_form.h"\n'),
            ("ui/tools/debug_form.cpp", '#include "../console/customer_form.h"\n'),
            # Names that find no header of the tree: none, or one outside src/.
            ("app/clock.cpp", '#include "missing/x.h"\n'),
            ("session/visitor.cpp", '#include "session/visitr.h"\n'),
            ("ui/app/look.cpp", '#include "look_helpers.h"\n'),
            ("net/http.cpp", '#include "../../outside.h"\n'),
        ]
        for rel, text in cases:
            with self.subTest(rel=rel):
                code, out = run({**HEADERS, rel: "// planted\n" + text})
                self.assertEqual(code, 1, out)
                self.assertIn(f"src/{rel}:2:", out)
                self.assertEqual(out.count("src/"), 1, out)

    def test_system_headers_pass_and_neighbour_headers_count_where_they_are(self):
        code, out = run({**HEADERS, "app/clock.h": "#pragma once\n",
                         "app/clock.cpp": '#include "clock.h"\n#include <curl/curl.h>\n',
                         "ui/console/chat_pane.cpp": '#include "customer_form.h"\n#include "../app/console_seams.h"\n'})
        self.assertEqual(code, 0, out)


if __name__ == "__main__":
    unittest.main()
