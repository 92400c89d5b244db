#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 The brisna developers
# SPDX-License-Identifier: MIT
# Prints, one line each, the widgets of the first dialog that the process with the given id shows
# on the accessibility bus: "role<TAB>name<TAB>left edge<TAB>top edge<TAB>description". The dialog
# under test holds no typed text, and the text of an entry is never printed. Names are printed as they
# are, in any script, for the translations to be compared; atspilistener.py, which meets typed
# passwords, cuts every text it prints down to ASCII.
#   atspidialog.py <pid> <seconds to wait>
import sys
import time

import pyatspi

WANTED = {"push button", "check box", "label", "image", "password text", "text", "notification", "dialog", "frame"}


def find_application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        application = desktop.getChildAtIndex(index)
        try:
            if application is not None and application.get_process_id() == pid:
                return application
        except Exception:
            continue
    return None


def walk(node, depth=0):
    if node is None or depth > 30:
        return
    role = node.getRoleName()
    if role in WANTED:
        try:
            x, y, _, _ = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        except Exception:
            x, y = -1, -1
        name = (node.name or "").replace("\t", " ").replace("\n", " ")
        description = (node.description or "").replace("\t", " ").replace("\n", " ")
        print(f"{role}\t{name}\t{x}\t{y}\t{description}")
    for index in range(node.childCount):
        walk(node.getChildAtIndex(index), depth + 1)


def main():
    pid = int(sys.argv[1])
    deadline = time.monotonic() + float(sys.argv[2])
    while time.monotonic() < deadline:
        application = find_application(pid)
        if application is not None and application.childCount > 0:
            for index in range(application.childCount):
                window = application.getChildAtIndex(index)
                if window is not None and window.getRoleName() in ("dialog", "frame"):
                    walk(window)
                    return 0
        time.sleep(0.2)
    print("no dialog of process %d on the accessibility bus" % pid, file=sys.stderr)
    return 1


sys.exit(main())
