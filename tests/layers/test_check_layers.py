#!/usr/bin/env python3
"""The include check refuses each kind of fault in a small tree, and passes the tree without it.

Usage: test_check_layers.py <check_layers.py>
"""
import os
import subprocess
import sys
import tempfile

CHECK = sys.argv[1]

# (file, its text, the words the check must print for it); None: the tree's sound files
CASES = [
    (None, None, None),
    ("model/task.h", '#include "gui/main_window.h"\n', "a higher layer"),
    ("formats/dbf.h", '#include "logging/log_queue.h"\n', "a sibling layer"),
    ("collectors/pb/pb.h", '#include "collectors/mail/mail.h"\n', "another kind"),
    ("collectors/pb/gui/pb_dialog.h", '#include "collectors/mail/gui/mail_dialog.h"\n', "another kind"),
    ("logging/handlers.h", "#include <QObject>\n", "Qt, below the network layer"),
    ("model/value.cpp", "#include <QtCore/QString>\n", "Qt, below the network layer"),
]

SOUND = {
    "platform/file.h": "#include <string>\n",
    "util/text.h": '#include "platform/file.h"\n',
    "model/task.h": '#include "util/text.h"\n',
    "net/tls.h": '#include <QSslConfiguration>\n#include "model/task.h"\n',
    "collectors/pb/pb.h": '#include "net/tls.h"\n',
    "collectors/mail/mail.h": '#include "model/task.h"\n',
    "collectors/pb/gui/pb_dialog.h": '#include <QDialog>\n#include "gui/main_window.h"\n#include "collectors/pb/pb.h"\n',
    "collectors/mail/gui/mail_dialog.h": '#include "model/task.h"\n',
    "gui/main_window.h": '#include "runtime/worker.h"\n',
    "runtime/worker.h": '#include "model/task.h"\n',
    "app/main.cpp": '#include "gui/main_window.h"\n',
    "formats/dbf.h": '#include "util/text.h"\n',
    "logging/handlers.h": '#include "util/text.h"\n',
    "logging/log_queue.h": "",
    "model/value.cpp": "",
}

failures = []
for name, text, words in CASES:
    with tempfile.TemporaryDirectory() as src:
        files = dict(SOUND)
        if name:
            files[name] = files.get(name, "") + text
        for path, body in files.items():
            os.makedirs(os.path.dirname(os.path.join(src, path)), exist_ok=True)
            with open(os.path.join(src, path), "w", encoding="utf-8") as f:
                f.write(body)
        run = subprocess.run([sys.executable, CHECK, "includes", src], capture_output=True, text=True)
        if name is None:
            if run.returncode != 0:
                failures.append(f"the sound tree is refused: {run.stdout}")
        elif run.returncode == 0 or name not in run.stdout or words not in run.stdout:
            failures.append(f"{name}: expected a refusal naming it ({words}), got {run.returncode}: {run.stdout}")

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
