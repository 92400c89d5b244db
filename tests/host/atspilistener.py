#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 The brisna developers
# SPDX-License-Identifier: MIT
# An AT-SPI client that registers for events as a screen reader does, so that toolkits send them, and
# answers questions about one application's password dialog on request.
#
# Commands arrive one per line on standard input; each is answered with one line of JSON on standard
# output. Unless started with --texts, nothing this script prints carries text that a password could
# be made of: every string it reports is cut down to printable ASCII (the tests' passwords have
# none), and the text of the password field and of text events is only described (length, whether it
# is all mask characters).
#
#   find PID [SECONDS]   wait until the application of process PID shows a dialog with a text field
#   field                the field's name, role, states, relations, and what its text queries return
#   tree                 every object of the dialog: role, name, states, relations
#   events               the events recorded since the last "events"
#   ping                 a round trip to the application, so that everything it sent before has arrived
#   applications         the names of the applications on the bus
#   listen-keys          register a keystroke listener for every key and modifier, as screen readers
#                        do, and answer once it is registered
#   keys                 the keystrokes received since the last "keys": the names of the keys that
#                        have one (Return, Tab, BackSpace, Shift_L, ...) and how many others came,
#                        those with a text of their own, which is never told
#   quit
#
# With --texts it keeps, in place of the events' descriptions, every text that a text or focus event
# carries or that the object it came from holds, and answers two more commands with texts as they
# are, hex-encoded, for the test to compare with what was typed (never to print):
#   texts                every text kept since the start
#   shown PID            the names and texts of every object of the application of process PID

import json
import sys
import unicodedata

import pyatspi
from gi.repository import Atspi, GLib

# What screen readers such as Orca register for, and more: toolkits send only what someone listens to.
EVENTS = [
    "object:text-changed",
    "object:text-caret-moved",
    "object:text-selection-changed",
    "object:text-attributes-changed",
    "object:state-changed",
    "object:property-change",
    "object:children-changed",
    "object:active-descendant-changed",
    "object:selection-changed",
    "object:value-changed",
    "object:announcement",
    "focus:",
    "window:activate",
    "window:deactivate",
    "window:create",
    "window:destroy",
]

MASKS = set("*\u2022\u25cf\u2217\u2219\u25e6")
# Qt answers GetCharacterAtOffset with the first byte of the character's UTF-8, sign-extended.
MASK_LEAD_BYTES = {c.encode()[0] for c in MASKS}
FIELD_ROLES = (pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY)
STATES = {
    "showing": pyatspi.STATE_SHOWING,
    "visible": pyatspi.STATE_VISIBLE,
    "focusable": pyatspi.STATE_FOCUSABLE,
    "focused": pyatspi.STATE_FOCUSED,
    "checked": pyatspi.STATE_CHECKED,
    "editable": pyatspi.STATE_EDITABLE,
    "active": pyatspi.STATE_ACTIVE,
}

# Events whose texts --texts keeps: those that carry a text or tell that an object holding one
# changed or got the focus.
TEXT_EVENTS = (
    "object:text-changed",
    "object:text-caret-moved",
    "object:text-selection-changed",
    "object:state-changed:focused",
    "object:property-change:accessible-name",
    "focus:",
)

application = None
dialog = None
field = None
recorded = []
keep_texts = "--texts" in sys.argv[1:]
kept_texts = []
key_names = []
text_keys = 0


def ascii(text):
    """text with everything but printable ASCII replaced."""
    if text is None:
        return None
    return "".join(c if " " <= c <= "~" else "?" for c in str(text))


def describe_text(text):
    """What may be said about a text that may be a password: its length and whether it is masked."""
    if not isinstance(text, str):
        return None
    return {"length": len(text), "masked": all(c in MASKS for c in text)}


def describe_character(value):
    """What may be said about a character a text interface gave out."""
    if value is None or value == 0:
        return None
    value &= 0xFFFFFFFF
    if value >= 0xFFFFFF80:
        lead = value & 0xFF
        return {"length": 1, "masked": lead in MASK_LEAD_BYTES, "utf8 lead byte": True}
    if value >= 0x110000:
        return {"length": 1, "masked": False, "invalid": True}
    return describe_text(chr(value))


def send(value):
    sys.stdout.write(json.dumps(value, ensure_ascii=True) + "\n")
    sys.stdout.flush()


def safe(function, default=None):
    try:
        return function()
    except Exception:
        return default


def role_name(accessible):
    return safe(lambda: accessible.getRoleName(), "?")


def states_of(accessible):
    state_set = safe(lambda: accessible.getState())
    if state_set is None:
        return []
    return [name for name, state in STATES.items() if state_set.contains(state)]


def relations_of(accessible):
    relations = []
    for relation in safe(lambda: accessible.getRelationSet(), []):
        for index in range(relation.getNTargets()):
            target = relation.getTarget(index)
            relations.append(
                {
                    "type": safe(lambda: relation.getRelationType().value_nick, "?"),
                    "role": role_name(target),
                    "name": ascii(safe(lambda: target.name)),
                }
            )
    return relations


def node(accessible, depth=0):
    return {
        "depth": depth,
        "role": role_name(accessible),
        "name": ascii(safe(lambda: accessible.name)),
        "description": ascii(safe(lambda: accessible.description)),
        "states": states_of(accessible),
        "relations": relations_of(accessible),
        "shortcut": ascii(safe(lambda: accessible.queryAction().getKeyBinding(0), "")),
    }


def walk(accessible, visit, depth=0):
    visit(accessible, depth)
    for index in range(safe(lambda: accessible.childCount, 0)):
        child = safe(lambda: accessible.getChildAtIndex(index))
        if child is not None:
            walk(child, visit, depth + 1)


def find_application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(safe(lambda: desktop.childCount, 0)):
        app = safe(lambda: desktop.getChildAtIndex(index))
        if app is not None and safe(lambda: app.get_process_id()) == pid:
            return app
    return None


def find_dialog_and_field(app):
    found = {}

    def visit(accessible, depth):
        role = safe(lambda: accessible.getRole())
        if role in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_FRAME, pyatspi.ROLE_WINDOW) and depth == 1:
            if pyatspi.STATE_SHOWING in states_set(accessible):
                found.setdefault("dialog", accessible)
        if role in FIELD_ROLES and "dialog" in found:
            found.setdefault("field", accessible)

    walk(app, visit)
    return found.get("dialog"), found.get("field")


def states_set(accessible):
    state_set = safe(lambda: accessible.getState())
    return [] if state_set is None else state_set.getStates()


def command_find(pid, seconds):
    global application, dialog, field
    deadline = GLib.get_monotonic_time() + int(seconds * 1e6)

    def attempt():
        global application, dialog, field
        application = find_application(pid)
        if application is not None:
            dialog, field = find_dialog_and_field(application)
        if field is not None:
            send({"found": True, "application": ascii(safe(lambda: application.name))})
            return False
        if GLib.get_monotonic_time() > deadline:
            send({"found": False, "application": application is not None})
            return False
        return True

    if attempt():
        GLib.timeout_add(100, attempt)


def text_queries(accessible):
    """Everything a reader may ask the field's text interface, described rather than quoted."""
    text = safe(lambda: accessible.queryText())
    if text is None:
        return {"text interface": False}
    count = safe(lambda: text.characterCount, -1)
    results = {"characterCount": count, "caretOffset": safe(lambda: text.caretOffset, -1)}
    strings = {"getText": describe_text(safe(lambda: text.getText(0, -1)))}
    attributes = {}
    characters = []
    boundaries = {
        "char": pyatspi.TEXT_BOUNDARY_CHAR,
        "word": pyatspi.TEXT_BOUNDARY_WORD_START,
        "sentence": pyatspi.TEXT_BOUNDARY_SENTENCE_START,
        "line": pyatspi.TEXT_BOUNDARY_LINE_START,
    }
    for offset in range(max(count, 0) + 1):
        strings["getText@%d" % offset] = describe_text(safe(lambda: text.getText(offset, offset + 1)))
        characters.append(describe_character(safe(lambda: text.getCharacterAtOffset(offset))))
        for name, boundary in boundaries.items():
            for how, method in (("at", text.getTextAtOffset), ("before", text.getTextBeforeOffset),
                                ("after", text.getTextAfterOffset)):
                result = safe(lambda: method(offset, boundary))
                strings["%s-%s@%d" % (how, name, offset)] = describe_text(result[0] if result else None)
        attributes["attributes@%d" % offset] = describe_text(
            ";".join(safe(lambda: text.getAttributes(offset)[0], []) or []))
        run = safe(lambda: text.getAttributeRun(offset))
        attributes["attributeRun@%d" % offset] = describe_text(";".join(run[0]) if run else None)
    attributes["defaultAttributes"] = describe_text(safe(lambda: text.getDefaultAttributes()))
    selections = safe(lambda: text.getNSelections(), 0)
    results.update({"strings": strings, "characters": characters, "attributes": attributes,
                    "selections": selections})
    return results


def command_field():
    if field is None:
        send({"error": "no field"})
        return
    description = node(field)
    description.update(text_queries(field))
    send(description)


def command_tree():
    if dialog is None:
        send({"error": "no dialog"})
        return
    nodes = []
    walk(dialog, lambda accessible, depth: nodes.append(node(accessible, depth)))
    send({"nodes": nodes})


def command_events():
    global recorded
    send({"events": recorded})
    recorded = []


def command_applications():
    desktop = pyatspi.Registry.getDesktop(0)
    names = []
    for index in range(safe(lambda: desktop.childCount, 0)):
        app = safe(lambda: desktop.getChildAtIndex(index))
        if app is not None:
            names.append(ascii(safe(lambda: app.name)))
    send({"applications": names})


def hex_of(text):
    return text.encode("utf-8", "surrogatepass").hex()


def text_of(accessible):
    return safe(lambda: accessible.queryText().getText(0, -1))


def keep_texts_of(event):
    if not event.type.startswith(TEXT_EVENTS):
        return
    for text in (event.any_data, text_of(event.source)):
        if isinstance(text, str) and text:
            kept_texts.append(hex_of(text))


def command_texts():
    send({"texts": kept_texts})


def command_shown(pid):
    shown = []

    def visit(accessible, depth):
        for text in (safe(lambda: accessible.name), text_of(accessible)):
            if isinstance(text, str) and text:
                shown.append(hex_of(text))

    app = find_application(pid)
    if app is not None:
        walk(app, visit)
    send({"shown": shown})


def on_keystroke(event):
    """Notes a key as a screen reader receives it; it goes on to the application."""
    global text_keys
    string = event.event_string or ""
    # A key's name is two or more ASCII letters, digits and underscores (keysym names); anything else
    # is the text the key types.
    if len(string) > 1 and all(c.isascii() and (c.isalnum() or c == "_") for c in string):
        key_names.append(string)
    elif string and all(unicodedata.category(c) == "Cc" for c in string):
        # Control characters such as Return's are no text a password holds.
        key_names.append(" ".join("U+%04X" % ord(c) for c in string))
    else:
        text_keys += 1
    return False


def command_listen_keys():
    pyatspi.Registry.registerKeystrokeListener(
        on_keystroke, mask=list(pyatspi.allModifiers()),
        kind=(pyatspi.KEY_PRESSED_EVENT, pyatspi.KEY_RELEASED_EVENT), synchronous=False, preemptive=False)
    send({"listening": True})


def command_keys():
    global key_names, text_keys
    send({"names": key_names, "texts": text_keys})
    key_names = []
    text_keys = 0


def command_ping():
    target = application if application is not None else pyatspi.Registry.getDesktop(0)
    send({"pong": ascii(safe(lambda: target.name))})


def record(event):
    try:
        if keep_texts:
            keep_texts_of(event)
        else:
            recorded.append(describe_event(event))
    except Exception as error:
        recorded.append({"type": "unreadable event", "error": ascii(type(error).__name__)})


def describe_event(event):
    source = event.source
    entry = {
        "type": event.type,
        "role": role_name(source),
        "name": ascii(safe(lambda: source.name)),
        "detail1": event.detail1,
        "detail2": event.detail2,
    }
    if isinstance(event.any_data, str):
        entry["data"] = describe_text(event.any_data)
    return entry


def on_command(channel, condition):
    line = sys.stdin.readline()
    if not line:
        pyatspi.Registry.stop()
        return False
    words = line.split()
    if not words:
        return True
    try:
        run_command(words[0], words[1:])
    except Exception as error:
        send({"error": ascii(type(error).__name__)})
    return True


def run_command(name, arguments):
    if name == "find":
        command_find(int(arguments[0]), float(arguments[1]) if len(arguments) > 1 else 30.0)
    elif name == "field":
        command_field()
    elif name == "tree":
        command_tree()
    elif name == "events":
        command_events()
    elif name == "ping":
        command_ping()
    elif name == "applications":
        command_applications()
    elif name == "listen-keys":
        command_listen_keys()
    elif name == "keys":
        command_keys()
    elif name == "texts" and keep_texts:
        command_texts()
    elif name == "shown" and keep_texts:
        command_shown(int(arguments[0]))
    elif name == "quit":
        pyatspi.Registry.stop()
    else:
        send({"error": "unknown command"})


def main():
    if keep_texts:
        # Texts are read on every text event: an application that stops answering costs two seconds
        # a call, not D-Bus's 25.
        Atspi.set_timeout(2000, 10000)
    pyatspi.Registry.registerEventListener(record, *EVENTS)
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, on_command)
    send({"ready": True})
    pyatspi.Registry.start()


if __name__ == "__main__":
    main()
