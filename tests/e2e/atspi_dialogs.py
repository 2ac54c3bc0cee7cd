#!/usr/bin/python3
# Lists the open dialogs of an application through the accessibility bus
# (AT-SPI), as a screen reader sees them: their texts and their buttons with
# screen positions, so an end-to-end test can read a GTK dialog and click its
# buttons with xdotool.
#
#   /usr/bin/python3 tests/e2e/atspi_dialogs.py dev.quorvala.desktop
#   -> [{"role": "alert", "texts": ["..."], "buttons": [{"name": "Update", "x": .., "y": .., "width": .., "height": ..}]}]
# With --windows, the application's main windows ("frame") are listed the
# same way, with the window's own buttons (close, minimise, maximise).
#   /usr/bin/python3 tests/e2e/atspi_dialogs.py --labels dev.quorvala.desktop
#   -> ["...", ...]   every label text of its windows
# With --cells, the texts of every table cell of its windows (the list of
# files in a file chooser).
#   /usr/bin/python3 tests/e2e/atspi_dialogs.py dev.quorvala.desktop --cells
import json
import sys

import pyatspi


def descendants(acc):
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None:
            yield child
            yield from descendants(child)


def extents(acc):
    e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return {"x": e.x, "y": e.y, "width": e.width, "height": e.height}


def main(app_name, roles):
    dialogs = []
    for app in pyatspi.Registry.getDesktop(0):
        if app is None or app.name != app_name:
            continue
        for window in app:
            if window is None or window.getRoleName() not in roles:
                continue
            texts, buttons = [], []
            for acc in descendants(window):
                role = acc.getRoleName()
                if role == "label" and acc.name:
                    texts.append(acc.name)
                elif role == "push button":
                    buttons.append({"name": acc.name, **extents(acc)})
            dialogs.append({"role": window.getRoleName(), "texts": texts, "buttons": buttons})
    json.dump(dialogs, sys.stdout)


def labels(app_name, role="label"):
    """Every text of this role in the application's windows, dialogs or not
    (parts that do not answer, such as a web process that is gone, are skipped)."""
    texts = []

    def walk(acc):
        try:
            if acc.getRoleName() == role and acc.name:
                texts.append(acc.name)
            children = [acc.getChildAtIndex(i) for i in range(acc.childCount)]
        except Exception:
            return
        for child in children:
            if child is not None:
                walk(child)

    for app in pyatspi.Registry.getDesktop(0):
        if app is None or app.name != app_name:
            continue
        for window in app:
            if window is not None:
                walk(window)
    json.dump(texts, sys.stdout)


if __name__ == "__main__":
    if sys.argv[1] == "--labels":
        labels(sys.argv[2])
    elif "--cells" in sys.argv[2:]:
        labels(sys.argv[1], "table cell")
    else:
        main(sys.argv[1], ("frame",) if "--windows" in sys.argv[2:] else ("alert", "dialog"))
