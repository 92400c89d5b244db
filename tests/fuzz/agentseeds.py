#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The brisna developers
# SPDX-License-Identifier: MIT
"""Writes the seed corpus of fuzz_askpasswordagent into a folder: the parser's corpus and the hostile
ask files (with the placeholders the fuzzer fills in), each as a script that writes the file and then
answers, cancels or disturbs the request, and a few scenarios of several requests.

    tests/fuzz/agentseeds.py <parser corpus folder> <output folder>

The script format is the fuzzer's: one operation byte (its value modulo the number of operations),
then the operation's operands."""

import pathlib
import sys

WRITE, REMOVE, RENAME, ANSWER, CANCEL, DELETE, KILL, FAULT, SCAN, WAIT, UNLINK_SOCKET = range(11)

VALID = b"[Ask]\nPID=@PID@\nSocket=@SOCKET@\n"


def write(raw, name=0, kind=0, message=b""):
    raw = raw[:65535]
    return bytes([WRITE, name, kind, len(raw) >> 8, len(raw) & 0xFF]) + raw + bytes([len(message)]) + message


def answer(typed=b"not-a-secret"):
    return bytes([ANSWER, len(typed)]) + typed


CANCELLED = bytes([CANCEL])
SCANNED = bytes([SCAN])

# Ask files of the hostile tests, with the placeholders of the fuzzer.
HOSTILE = [
    VALID + b"Message=Unlock \xff\xfe disk\n",
    VALID + b"Message=caf\xc3\n",
    VALID + b"Message=a\xed\xa0\x80z\n",
    b"[Ask]\nPID=@PID@\nSocket=@ROOT@\xc0\xafreply\n",
    b"[Ask]\nPID=@PID@\nSock\xffet=@SOCKET@\n",
    b"[Ask\xff]\nPID=@PID@\nSocket=@SOCKET@\n",
    b"\xef\xbb\xbf" + VALID,
    VALID + b"Soc\0ket=@REGULAR@\nPI\0D=1\n",
    b"[Ask]\nPID=@PID@\nSocket\0=@SOCKET@\n",
    VALID + b"Message=before\0after\n",
    b"[Ask]\nSocket=@SOCKET@\nPID=@PID@\0\n",
    VALID + b"NotAfter=1\0\n",
    b"\0" * 4096,
    b"[Other]\nSocket=@REGULAR@\n\n# comment\n[Ask]\nPID=@PID@\nSocket=@SOCKET@\n",
    b"[Ask]\rPID=@PID@\rSocket=@SOCKET@\r",
    b"[Ask]\nPID=@PID@\nSocket=@REGULAR@\n",
    b"[Ask]\nPID=@PID@\nSocket=@ROOT@\n",
    b"[Ask]\nPID=@PID@\nSocket=../reply\n",
    b"[Ask]\nPID=@PID@\nSocket=reply\n",
    b"[Ask]\nPID=@PID@\nSocket=:/reply\n",
    b"[Ask]\nPID=@PID@\nSocket=/" + b"p" * 5000 + b"\n",
    b"[Ask]\nPID=@PID@\nSocket=@STREAM@\n",
    b"[Ask]\nPID=@PID@\nSocket=@LONG@\n",
    b"[Ask]\nPID=@PID@\nSocket=@LINK@\n",
    b"[Ask]\nPID=@PID@\nSocket=@SOCKET2@\n",
    b"[Ask]\nPID=0\nSocket=@SOCKET@\n",
    b"[Ask]\nPID=-1\nSocket=@SOCKET@\n",
    b"[Ask]\nPID=-2147483648\nSocket=@SOCKET@\n",
    b"[Ask]\nPID=2147483648\nSocket=@SOCKET@\n",
    b"[Ask]\nPID=4294967297\nSocket=@SOCKET@\n",
    b"[Ask]\nPID=99999999999999999999\nSocket=@SOCKET@\n",
    b"[Ask]\nPID=0x10\nSocket=@SOCKET@\n",
    b"[Ask]\nPID=@GONE@\nSocket=@SOCKET@\n",
    b"[Ask]\nPID=2147483647\nSocket=@SOCKET@\n",
    b"[Ask]\nPID=@OTHER@\nSocket=@SOCKET@\n",
    b"[Ask]\nPID=@SELF@\nSocket=@SOCKET@\n",
    b"[Ask]\nPID=1\nSocket=@SOCKET@\n",
    b"[Ask]\nPID=@PID2@\nSocket=@SOCKET@\n",
    VALID + b"NotAfter=1\n",
    VALID + b"NotAfter=@NOW@\n",
    VALID + b"NotAfter=@SOON@\n",
    VALID + b"NotAfter=@FAR@\n",
    VALID + b"NotAfter=18446744073709551615\n",
    VALID + b"NotAfter=18446744073709551616\n",
    VALID + b"NotAfter=-1\n",
    VALID + b"Message=<a href='file:///etc/passwd'>x</a><img src=/x.png>&amp;\n",
    VALID + b"Message=" + b"unlock the disk " * 256 + b"\n",
    VALID + b"Icon=drive-harddisk\n",
    VALID + b"Icon=\n",
    VALID + b"Icon=/usr/share/icons/hicolor/16x16/apps/x.png\n",
    VALID + b"Icon=..\n",
    VALID + b"Icon=../../../../usr/share/pixmaps/debian-logo\n",
    VALID + b"Icon=dialog password\n",
    VALID + b"Icon=a\0b\n",
    VALID + b"Echo=1\n",
    VALID + b"Silent=1\n",
    VALID + b"Echo=yes\nSilent=on\n",
]

SCENARIOS = [
    # Two requests: the second waits for the first.
    write(VALID) + write(VALID.replace(b"@SOCKET@", b"@SOCKET2@")) + answer() + SCANNED + CANCELLED,
    # The requester exits while its dialog is shown.
    write(VALID) + bytes([KILL, 0]) + SCANNED,
    # The ask file goes, or is renamed, while its dialog is shown.
    write(VALID) + bytes([REMOVE, 0, 0]) + SCANNED,
    write(VALID) + bytes([RENAME, 0, 0]) + SCANNED + CANCELLED,
    # The same name written again.
    write(VALID, name=3) + write(VALID, name=3) + SCANNED + CANCELLED + CANCELLED,
    # Faults of the ask directory, while a dialog is shown and while idle.
    write(VALID) + bytes([FAULT, 0]) + write(VALID) + CANCELLED,
    write(VALID) + bytes([FAULT, 1]) + bytes([FAULT, 6]) + write(VALID) + CANCELLED,
    bytes([FAULT, 2]) + write(VALID) + CANCELLED,
    bytes([FAULT, 3]) + SCANNED + bytes([FAULT, 6]) + write(VALID) + CANCELLED,
    write(VALID) + bytes([FAULT, 4]) + SCANNED,
    bytes([FAULT, 5]) + SCANNED + write(VALID) + CANCELLED,
    # The socket goes while the dialog is shown.
    write(VALID) + bytes([UNLINK_SOCKET, 0]) + answer() + SCANNED,
    # An answer too long for the reply, then one that fits.
    write(VALID) + bytes([ANSWER, 255]) + b"x" * 63 + answer(b"short") + SCANNED,
    # The dialog deleted by someone else.
    write(VALID) + bytes([DELETE]) + write(VALID) + CANCELLED,
    # Entries that are no ask file, or no regular file.
    write(VALID, name=4) + write(VALID, name=5) + write(VALID, kind=4) + write(VALID, kind=5)
    + write(VALID, kind=6) + write(VALID, kind=7) + write(VALID, kind=8) + SCANNED + CANCELLED,
    # Names in other spellings and encodings.
    write(VALID, name=2) + CANCELLED + write(VALID, name=6) + CANCELLED + write(VALID, name=8) + CANCELLED,
    # The largest file read, and one byte more.
    write(VALID, kind=9) + bytes([0]) + CANCELLED + write(VALID, kind=9) + bytes([1]) + SCANNED,
    # A deadline that passes while the dialog is shown.
    write(VALID + b"NotAfter=@SOON@\n") + bytes([WAIT, WAIT]) + SCANNED,
]


def main():
    corpus, output = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    output.mkdir(parents=True, exist_ok=True)
    seeds = []
    for path in sorted(corpus.iterdir()):
        seeds.append(write(path.read_bytes()) + SCANNED + CANCELLED)
    for index, raw in enumerate(HOSTILE):
        ending = [CANCELLED, answer(), answer(b"p\xc3\xa4ss \xe2\x82\xac"), SCANNED + CANCELLED][index % 4]
        seeds.append(write(raw) + ending)
    seeds.extend(SCENARIOS)
    for index, seed in enumerate(seeds):
        (output / f"seed-{index:03d}").write_bytes(seed)


if __name__ == "__main__":
    main()
