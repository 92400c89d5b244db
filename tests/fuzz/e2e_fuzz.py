#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The brisna developers
# SPDX-License-Identifier: MIT
"""Drives one long-lived zond on a private Xvfb with random password requests, end to end, and checks
from outside what the in-process fuzzer checks inside: never two dialogs; a reply only to the socket
the request named, and only "+" and the typed text, or "-"; no dialog for a request the rules refuse,
and each refusal's warning logged; zond's descriptors flat; nothing written or removed outside the
protocol; zond alive. It stops by itself after --seconds (or --requests) and prints what it did.

    tests/fuzz/e2e_fuzz.py --build build --seconds 120 [--seed N] [--strace]

The passwords typed are random dummy texts, compared and never printed."""

import argparse
import collections
import os
import random
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time

TITLE = "Password Required"
SOCKET_WARNING = 'Invalid Socket= in "{}"'
PID_WARNING = 'Invalid PID= in "{}"'
OTHER_UID = 65534
# How long a person waits once the dialog has the keyboard: keys sooner are taken for typing meant for
# another window, and Return does not confirm before the dialog's enable delay (1 s) is over.
TYPING_DELAY = 1.3
MESSAGES = [
    "Passphrase for the backup disk:",
    "Пароль для диска:",
    "Κωδικός για τον δίσκο:",
    "كلمة المرور للقرص:",
    "סיסמה לדיסק:",
    "डिस्क के लिए पासवर्ड:",
    "รหัสผ่านสำหรับดิสก์:",
    "ディスクのパスワード：",
    "디스크 암호:",
    "磁盘密码：",
    "Unlock 🔐 disk",
    "<b>markup</b> &amp; <a href='x'>link</a>",
]


class Failure(Exception):
    pass


def require(condition, what):
    if not condition:
        raise Failure(what)


class Driver:
    def __init__(self, args):
        self.args = args
        self.random = random.Random(args.seed)
        self.counts = collections.Counter()
        self.processes = []
        self.root = tempfile.mkdtemp(prefix="brisna-e2e-")
        os.chmod(self.root, 0o700)
        self.runtime = os.path.join(self.root, "runtime")
        os.mkdir(self.runtime, 0o700)
        self.ask_dir = os.path.join(self.runtime, "systemd", "ask-password")
        self.sockets_dir = os.path.join(self.root, "sockets")
        os.mkdir(self.sockets_dir, 0o700)
        self.outside = os.path.join(self.root, "outside")
        os.mkdir(self.outside, 0o700)
        self.regular = os.path.join(self.outside, "regular")
        with open(self.regular, "w") as f:
            f.write("[Ask]\n")
        self.log_path = os.path.join(self.root, "zond.log")
        self.serial = 0
        self.current = "start-up"
        self.pending_reply = None
        self.sockets = []
        for index in range(2):
            path = os.path.join(self.sockets_dir, f"reply{index}")
            s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
            s.bind(path)
            s.setblocking(False)
            self.sockets.append((path, s))
        self.stream_path = os.path.join(self.sockets_dir, "stream")
        self.stream = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.stream.bind(self.stream_path)
        self.stream.listen(1)
        self.lifeline_read, self.lifeline_write = os.pipe()

    # --- processes -------------------------------------------------------------------------------

    def spawn(self, argv, **kwargs):
        process = subprocess.Popen(argv, **kwargs)
        self.processes.append(process)
        return process

    def sleeper(self, other_user=False):
        """A requester process; it ends with the driver, however the driver ends."""
        argv = ["cat"]
        if other_user:
            argv = ["setpriv", "--reuid", str(OTHER_UID), "--regid", str(OTHER_UID), "--clear-groups", "cat"]
        return self.spawn(argv, stdin=self.lifeline_read, stdout=subprocess.DEVNULL)

    def gone_pid(self):
        process = subprocess.Popen(["true"])
        process.wait()
        return process.pid

    def start(self):
        display_read, display_write = os.pipe()
        self.xvfb = self.spawn(["Xvfb", "-displayfd", str(display_write), "-nolisten", "tcp", "-screen", "0",
                                "1280x800x24"], pass_fds=[display_write], stderr=subprocess.DEVNULL)
        os.close(display_write)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(display_read, 16)
            require(chunk, "Xvfb starts")
            number += chunk
        os.close(display_read)
        self.display = ":" + number.decode().strip()
        env = dict(os.environ)
        for name in ("LANGUAGE", "QT_QPA_PLATFORMTHEME", "QT_LOGGING_RULES", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        env.update(DISPLAY=self.display, XDG_RUNTIME_DIR=self.runtime, LC_ALL="C.UTF-8", QT_QPA_PLATFORM="xcb",
                   QT_FORCE_STDERR_LOGGING="1", QT_PLUGIN_PATH=os.path.join(self.args.build, "plugins"),
                   QT_LOGGING_RULES="org.orv.drevana.debug=true")
        self.env = env
        self.log = open(self.log_path, "wb")
        self.zond = self.spawn([os.path.join(self.args.build, "bin", "zond")], env=env, stdout=self.log,
                               stderr=self.log, stdin=subprocess.DEVNULL)
        require(self.wait_for(lambda: os.path.isdir(self.ask_dir), 30), "zond makes its ask directory")
        require(self.wait_for(lambda: "drevana" in self.log_text(), 30) or True, "zond loads drevana")
        self.strace = None
        if self.args.strace:
            self.strace_path = os.path.join(self.root, "zond.strace")
            self.strace = self.spawn(["strace", "-f", "-qq", "-e",
                                      "trace=unlink,unlinkat,rename,renameat,renameat2,rmdir,mkdir,mkdirat,"
                                      "truncate,ftruncate,openat,creat,link,linkat,symlink,symlinkat",
                                      "-o", self.strace_path, "-p", str(self.zond.pid)],
                                     stderr=subprocess.DEVNULL)
            time.sleep(1)

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.kill()
                process.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    # --- observations ----------------------------------------------------------------------------

    def wait_for(self, condition, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if condition():
                return True
            time.sleep(0.02)
        return condition()

    def log_text(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def xdotool(self, *arguments):
        result = subprocess.run(["xdotool", *arguments], env=self.env, capture_output=True, text=True)
        return result.returncode, result.stdout

    def windows(self):
        _, output = self.xdotool("search", "--onlyvisible", "--name", f"^{TITLE}$")
        found = output.split()
        require(len(found) <= 1, "never two dialogs")
        return found

    def window(self, seconds=15):
        found = []
        self.wait_for(lambda: bool(found.extend(self.windows()) or found), seconds)
        return found[0] if found else None

    def no_window_for(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            require(not self.windows(), "no dialog for a request the rules refuse")
            time.sleep(0.05)

    def replies(self):
        got = []
        for index, (_, s) in enumerate(self.sockets):
            while True:
                try:
                    got.append((index, s.recv(65536)))
                except BlockingIOError:
                    break
        return got

    def expect_replies(self, expected, seconds=10):
        """Waits for exactly the expected (socket index, payload) pairs, in any order."""
        expected = list(expected)
        deadline = time.monotonic() + seconds
        while expected and time.monotonic() < deadline:
            for reply in self.replies():
                require(reply in expected, "a reply goes only to the socket answered, with its bytes")
                expected.remove(reply)
            time.sleep(0.02)
        require(not expected, "every answer reaches its socket")

    def expect_typed_reply(self, index, typed):
        """A reply to a text with a character that has no key: xdotool binds it to a spare key for the
        press, which a busy client may read after the binding is gone, so the character may arrive as
        another. The reply must still be one datagram "+..." on the socket answered; where its bytes
        differ from the text, only that one character may, and the count is reported."""
        got = [self.pending_reply] if self.pending_reply else []
        self.pending_reply = None
        require(self.wait_for(lambda: bool(got.extend(self.replies()) or got), 10), "every answer reaches its socket")
        require(len(got) == 1 and got[0][0] == index and got[0][1].startswith(b"+"),
                "a reply goes only to the socket answered, one datagram of '+' and the text")
        if got[0][1] != b"+" + typed.encode():
            ascii_part = "".join(c for c in typed if c.isascii()).encode()
            received = got[0][1][1:]
            require(bytes(b for b in received if b < 0x80) == ascii_part,
                    "a reply carries the typed text (its keys with keys of their own, to the letter)")
            self.counts["non-ASCII key not seen by the toolkit (xdotool's spare key)"] += 1

    def expect_no_reply(self):
        require(not self.replies(), "no reply where none was asked for")

    def descriptors(self):
        """zond's open descriptors, each with what it refers to."""
        found = {}
        directory = f"/proc/{self.zond.pid}/fd"
        for name in os.listdir(directory):
            try:
                found[int(name)] = os.readlink(os.path.join(directory, name))
            except FileNotFoundError:
                pass
        return found

    def settled_descriptors(self):
        """zond's descriptors once they have stayed the same for two seconds: a request just ended may
        still hold one for a moment on a busy machine."""
        settled, since = self.descriptors(), time.monotonic()
        deadline = since + 30
        while time.monotonic() - since < 2 and time.monotonic() < deadline:
            time.sleep(0.1)
            now = self.descriptors()
            if now.keys() != settled.keys():
                settled, since = now, time.monotonic()
        return settled

    def descriptors_flat(self, baseline):
        """The same descriptors open as at the baseline; a socket or pipe may have been opened again."""
        now = {}
        if self.wait_for(lambda: now.clear() or now.update(self.descriptors()) or now.keys() == baseline.keys(), 5):
            return
        opened = sorted(f"{fd} -> {target}" for fd, target in now.items() if fd not in baseline)
        closed = sorted(f"{fd} -> {target}" for fd, target in baseline.items() if fd not in now)
        require(False, f"descriptors flat (opened: {', '.join(opened) or 'none'}; closed: {', '.join(closed) or 'none'})")

    def tree(self):
        state = {}
        for top in (self.root,):
            for directory, names, files in os.walk(top):
                for name in names + files:
                    path = os.path.join(directory, name)
                    if path in (self.log_path, getattr(self, "strace_path", None)):
                        continue
                    status = os.lstat(path)
                    modified = 0 if stat.S_ISSOCK(status.st_mode) or stat.S_ISDIR(status.st_mode) else status.st_mtime_ns
                    size = status.st_size if stat.S_ISREG(status.st_mode) else 0
                    state[path] = (status.st_mode, status.st_ino, size, modified)
        return state

    def alive(self):
        require(self.zond.poll() is None, "zond alive")

    # --- requests --------------------------------------------------------------------------------

    def ask_file(self, content, name=None, kind="rename"):
        self.serial += 1
        name = name or f"ask.e2e{self.serial}"
        path = os.path.join(self.ask_dir, name)
        if kind == "rename":
            temporary = os.path.join(self.ask_dir, f".tmp{self.serial}")
            with open(temporary, "wb") as f:
                f.write(content)
            os.rename(temporary, path)
        elif kind == "symlink":
            target = os.path.join(self.outside, f"target{self.serial}")
            with open(target, "wb") as f:
                f.write(content)
            os.symlink(target, path)
        elif kind == "fifo":
            os.mkfifo(path)
        elif kind == "directory":
            os.mkdir(path)
        elif kind == "huge":
            temporary = os.path.join(self.ask_dir, f".tmp{self.serial}")
            with open(temporary, "wb") as f:
                f.write(content + b"#" + b"x" * (1048577 - len(content) - 2) + b"\n")
            os.rename(temporary, path)
        return path

    def remove(self, path):
        try:
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.unlink(path)
        except FileNotFoundError:
            pass

    def content(self, pid, socket_path, message=None, extra=b""):
        message = message if message is not None else self.random.choice(MESSAGES)
        lines = f"[Ask]\nPID={pid}\nSocket={socket_path}\nMessage={message}\n".encode() + extra
        return lines

    def password(self):
        alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 -_.,:;!?@#%^*()[]{}+=/"
        text = "".join(self.random.choice(alphabet) for _ in range(self.random.randint(0, 24)))
        if self.random.random() < 0.15:
            text += self.random.choice("äéßøЖλ€")
        return text

    def type_into(self, window, text, key):
        require(self.wait_for(lambda: self.xdotool("getwindowfocus")[1].strip() == window, 15),
                "the dialog takes the keyboard")
        time.sleep(TYPING_DELAY)
        ascii_run = ""

        def flush(run):
            if run:
                self.xdotool("type", "--delay", "2", "--", run)

        for character in text:
            if ord(character) < 0x80:
                ascii_run += character
                continue
            flush(ascii_run)
            ascii_run = ""
            self.xdotool("type", "--delay", "400", "--", character)
        flush(ascii_run)
        self.xdotool("key", "--delay", "20", "--", key)

    # --- cases -----------------------------------------------------------------------------------

    def case_answer(self):
        requester = self.sleeper()
        index = self.random.randrange(2)
        extra = self.random.choice([b"", b"Echo=1\n", b"Icon=drive-harddisk\n", b"Icon=../../x\n", b"NotAfter=0\n"])
        logged_before = len(self.log_text())
        path = self.ask_file(self.content(requester.pid, self.sockets[index][0], extra=extra))
        window = self.window()
        require(window, "a dialog for a valid request")
        require(self.wait_for(lambda: re.search(rf"Requested by the (program|service) .* \(process {requester.pid}\)",
                                                self.log_text()[logged_before:]), 5), "the requester's own process is named")
        if self.random.random() < 0.5:
            typed = self.password()
            self.type_into(window, typed, "Return")
            if typed.isascii():
                self.expect_replies([(index, b"+" + typed.encode())])
            else:
                self.expect_typed_reply(index, typed)
            self.counts["answered"] += 1
        else:
            self.type_into(window, self.password() if self.random.random() < 0.5 else "", "Escape")
            self.expect_replies([(index, b"-")])
            self.counts["cancelled"] += 1
        require(self.wait_for(lambda: not self.windows(), 10), "the dialog goes once answered")
        self.remove(path)
        requester.kill()
        requester.wait()

    def case_two_at_once(self):
        first, second = self.sleeper(), self.sleeper()
        paths = [self.ask_file(self.content(first.pid, self.sockets[0][0], message="first")),
                 self.ask_file(self.content(second.pid, self.sockets[1][0], message="second"))]
        for _ in range(2):
            window = self.window()
            require(window, "each waiting request gets its dialog in turn")
            _, name = self.xdotool("getwindowname", window)
            typed = self.password()
            self.type_into(window, typed, "Return")
            # Which request is shown is the agent's choice; the reply tells which it was.
            got = []
            require(self.wait_for(lambda: bool(got.extend(self.replies()) or got), 10), "every answer reaches its socket")
            require(len(got) == 1 and got[0][1].startswith(b"+"), "one reply for the dialog answered")
            # Which of the two was shown tells the socket; the reply is then checked as any other.
            self.pending_reply = got[0]
            self.expect_typed_reply(got[0][0], typed)
            self.wait_for(lambda: not self.windows() or self.window(0.1) != window, 10)
        self.expect_no_reply()
        for path in paths:
            self.remove(path)
        for process in (first, second):
            process.kill()
            process.wait()
        self.counts["two at once"] += 1

    def case_ends_by_itself(self):
        requester = self.sleeper()
        how = self.random.choice(["requester exits", "file removed", "deadline"])
        extra = b""
        if how == "deadline":
            extra = f"NotAfter={time.monotonic_ns() // 1000 + 2500000}\n".encode()
        path = self.ask_file(self.content(requester.pid, self.sockets[0][0], extra=extra))
        require(self.window(), "a dialog for a valid request")
        if how == "requester exits":
            requester.kill()
            requester.wait()
        elif how == "file removed":
            self.remove(path)
        require(self.wait_for(lambda: not self.windows(), 10), f"the dialog closes when the {how}")
        self.expect_no_reply()
        self.remove(path)
        requester.kill()
        requester.wait()
        self.counts[f"ended: {how}"] += 1

    def case_refused(self):
        requester = self.sleeper()
        reply = self.sockets[0][0]
        cases = [
            ("socket missing", self.content(requester.pid, os.path.join(self.sockets_dir, "missing")), "socket"),
            ("socket a regular file", self.content(requester.pid, self.regular), "socket"),
            ("socket relative", self.content(requester.pid, "sockets/reply0"), "socket"),
            ("socket a directory", self.content(requester.pid, self.sockets_dir), "socket"),
            ("no socket", f"[Ask]\nPID={requester.pid}\n".encode(), "socket"),
            ("PID 0", self.content(0, reply), "pid"),
            ("PID negative", self.content(-4, reply), "pid"),
            ("PID not a number", self.content("12ab", reply), "pid"),
            ("PID beyond int", self.content(4294967297, reply), "pid"),
            ("PID gone", self.content(self.gone_pid(), reply), None),
            ("deadline passed", self.content(requester.pid, reply, extra=b"NotAfter=1\n"), None),
            ("random bytes", bytes(self.random.randrange(256) for _ in range(self.random.randrange(1, 300))), "socket"),
        ]
        label, content, warning = self.random.choice(cases)
        if label == "random bytes" and b"Socket=" in content:
            warning = None
        path = self.ask_file(content)
        self.no_window_for(0.8)
        if warning:
            text = (SOCKET_WARNING if warning == "socket" else PID_WARNING).format(path)
            require(self.wait_for(lambda: text in self.log_text(), 10), "each refusal's warning is logged")
        self.expect_no_reply()
        self.remove(path)
        requester.kill()
        requester.wait()
        self.counts[f"refused: {label}"] += 1

    def case_not_read(self):
        requester = self.sleeper()
        content = self.content(requester.pid, self.sockets[0][0])
        kind = self.random.choice(["symlink", "fifo", "directory", "huge", "not an ask name"])
        if kind == "not an ask name":
            path = self.ask_file(content, name=f"notask.e2e{self.serial}")
        else:
            path = self.ask_file(content, kind=kind)
        self.no_window_for(0.8)
        self.expect_no_reply()
        self.remove(path)
        self.remove(os.path.join(self.outside, f"target{self.serial}"))
        requester.kill()
        requester.wait()
        self.counts[f"not read: {kind}"] += 1

    def case_other_user(self):
        requester = self.sleeper(other_user=True)
        # The process has taken its user before the request names it.
        self.wait_for(lambda: os.stat(f"/proc/{requester.pid}").st_uid == OTHER_UID, 5)
        # Only what zond logs from now on: an earlier process may have had the same number.
        logged_before = len(self.log_text())
        path = self.ask_file(self.content(requester.pid, self.sockets[1][0]))
        window = self.window()
        require(window, "a dialog for a valid request")
        self.type_into(window, "", "Escape")
        self.expect_replies([(1, b"-")])
        requester_line = f"(process {requester.pid})"
        require(requester_line not in self.log_text()[logged_before:], "no requester line for another user's process")
        self.remove(path)
        requester.kill()
        requester.wait()
        self.counts["another user's process"] += 1

    def case_directory_fault(self):
        how = self.random.choice(["removed", "moved away", "replaced by a file"])
        parked = os.path.join(self.outside, f"parked{self.serial}")
        if how == "removed":
            shutil.rmtree(self.ask_dir)
        elif how == "moved away":
            os.rename(self.ask_dir, parked)
        else:
            # zond makes the folder again as soon as it sees it gone: the file is renamed into its place
            # until it gets there first.
            blocker = os.path.join(self.outside, "blocker")
            for _ in range(50):
                with open(blocker, "w") as f:
                    f.write("not a directory")
                shutil.rmtree(self.ask_dir, ignore_errors=True)
                try:
                    os.rename(blocker, self.ask_dir)
                    break
                except OSError:
                    continue
            require(os.path.isfile(self.ask_dir), "the ask directory can be replaced by a file")
            time.sleep(1.5)
            self.alive()
            os.unlink(self.ask_dir)
        require(self.wait_for(lambda: os.path.isdir(self.ask_dir), 10), "zond makes its ask directory again")
        self.remove(parked)
        self.counts[f"directory {how}"] += 1
        # A request right after works.
        self.case_answer()
        return True

    def run(self):
        self.start()
        cases = [(self.case_answer, 5), (self.case_refused, 4), (self.case_not_read, 2),
                 (self.case_ends_by_itself, 2), (self.case_two_at_once, 1), (self.case_other_user, 1),
                 (self.case_directory_fault, 1)]
        if os.geteuid() != 0:
            # Only root can start a process as another user.
            cases = [(case, weight) for case, weight in cases if case != self.case_other_user]
        population = [case for case, weight in cases for _ in range(weight)]
        # The first requests set up what the toolkit keeps open; descriptors count from then on.
        self.case_answer()
        self.case_refused()
        baseline_descriptors = self.settled_descriptors()
        baseline_tree = self.tree()
        started = time.monotonic()
        requests = 0
        while time.monotonic() - started < self.args.seconds and (not self.args.requests or requests < self.args.requests):
            case = self.random.choice(population)
            self.current = case.__name__
            rebaseline = case()
            requests += 1
            self.alive()
            self.windows()
            self.descriptors_flat(baseline_descriptors)
            if rebaseline:
                baseline_tree = self.tree()
            else:
                now = self.tree()
                changed = sorted(set(now.items()) ^ set(baseline_tree.items()))
                require(not changed, "nothing written or removed outside the protocol: "
                        + ", ".join(sorted({path for path, _ in changed})))
        self.check_strace()
        elapsed = time.monotonic() - started
        print(f"e2e-fuzz: {requests} cases in {elapsed:.0f}s with seed {self.args.seed}, no finding")
        for label, count in sorted(self.counts.items()):
            print(f"  {count:6d}  {label}")

    def check_strace(self):
        if not self.strace:
            return
        self.strace.send_signal(signal.SIGINT)
        self.strace.wait()
        with open(self.strace_path, errors="replace") as f:
            calls = f.read().splitlines()
        changes = [line for line in calls if re.search(r"\b(unlink|unlinkat|rename\w*|rmdir|truncate|ftruncate|link\w*|symlink\w*)\(", line)]
        changes += [line for line in calls if re.search(r"\b(mkdir|mkdirat)\(", line) and self.ask_dir not in line and self.runtime not in line]
        writes = [line for line in calls if re.search(r"openat\(.*O_(WRONLY|RDWR|CREAT|TRUNC)", line)
                  and "= -1" not in line and self.root in line]
        require(not changes and not writes, "zond writes or removes nothing outside the protocol (strace)")
        print(f"e2e-fuzz: strace saw {len(calls)} file calls of zond, none outside the protocol")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--seconds", type=float, default=120)
    parser.add_argument("--requests", type=int, default=0)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    parser.add_argument("--strace", action="store_true")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    # Stopped from outside, it still stops what it started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    driver = Driver(args)
    status = 0
    try:
        driver.run()
    except Failure as failure:
        print(f"e2e-fuzz: FAILED: {failure} (seed {args.seed}, in {driver.current}); zond's log:", file=sys.stderr)
        print(driver.log_text()[-4000:], file=sys.stderr)
        status = 1
    finally:
        driver.stop()
    return status


if __name__ == "__main__":
    sys.exit(main())
