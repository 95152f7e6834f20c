#!/usr/bin/env python3
"""The bash completions as a user meets them: an interactive bash on a
pseudo-terminal, with bash-completion loaded, keys typed one by one. After
each typing, a key bound to print readline's line shows what the completion
inserted, escapes and all, which compgen alone cannot show.

Usage: completion_test.py --source-dir DIR --bin-dir DIR
Exits 0 when every case holds, 1 otherwise, 77 when bash-completion is not
installed."""

import argparse
import os
import pty
import re
import select
import sys
import tempfile
import time

BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"
MARK = "@line@"
SYNC = "@sync@"


def read_until(fd, needle, seconds=20.0):
    """Reads the terminal until needle has come, or the time is up."""
    got = b""
    deadline = time.monotonic() + seconds
    while needle not in got:
        left = deadline - time.monotonic()
        if left <= 0:
            break
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            break
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        got += chunk
    return got


class Shell:
    def __init__(self, source_dir, bin_dir, folder):
        pid, fd = pty.fork()
        if pid == 0:
            env = {
                "PATH": bin_dir + ":/usr/bin:/bin",
                "HOME": folder,
                "TERM": "dumb",
                "INPUTRC": "/dev/null",
                "LC_ALL": "C",
                "PS1": "$ ",
            }
            os.chdir(folder)
            os.execve("/bin/bash", ["bash", "--norc", "--noprofile", "-i"], env)
        self.pid, self.fd = pid, fd
        self.run(". " + BASH_COMPLETION)
        for program in ("korrin", "korrin-check"):
            self.run(". '%s/completion/%s'" % (source_dir, program))
        # Control-T prints the line between marks; control-U then clears it.
        self.run("bind -x '\"\\C-t\": printf \"%s%%s%s\\n\" \"$READLINE_LINE\"'" % (MARK, MARK))
        # Control-] prints a mark: readline takes keys in turn, so the mark
        # comes once the completion before it has finished.
        self.run("bind -x '\"\\C-]\": printf \"%s\\n\"'" % SYNC)

    def run(self, command):
        token = "done-%d" % time.monotonic_ns()
        os.write(self.fd, (command + "; echo " + token[:4] + "''" + token[4:] + "\n").encode())
        read_until(self.fd, token.encode() + b"\r\n")

    def line_after(self, keys):
        """Types keys, then returns readline's line and clears it."""
        for key in keys:
            os.write(self.fd, key.encode())
            # Each tab is one completion: let it finish before the next key.
            if key == "\t":
                os.write(self.fd, b"\x1d")
                read_until(self.fd, SYNC.encode() + b"\r\n")
        os.write(self.fd, b"\x14")
        got = read_until(self.fd, MARK.encode() + b"\r\n").decode(errors="replace")
        os.write(self.fd, b"\x15")
        # What the clearing redisplays belongs to no case: read it all.
        while read_until(self.fd, b"\0", 0.2):
            pass
        lines = re.findall(re.escape(MARK) + "(.*?)" + re.escape(MARK) + "\r\n", got)
        return lines[-1] if lines else None

    def close(self):
        os.write(self.fd, b"exit\n")
        os.close(self.fd)
        os.waitpid(self.pid, 0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--bin-dir", required=True)
    args = parser.parse_args()
    if not os.path.exists(BASH_COMPLETION):
        print("bash-completion is not installed: skipped")
        return 77
    # (keys typed, the line readline holds after them)
    cases = [
        ("korrin-check --form\t", "korrin-check --format="),
        ("korrin-check --form\ts\t", "korrin-check --format=sarif "),
        ("korrin-check --format=gc\t", "korrin-check --format=gcc "),
        ("korrin-check --format=g\t", "korrin-check --format=g"),
        ("korrin-check --format=gith\t", "korrin-check --format=github "),
        ("korrin-check -f gitl\t", "korrin-check -f gitlab "),
        ("korrin-check -f ju\t", "korrin-check -f junit "),
        ("korrin-check -f c\t", "korrin-check -f csv "),
        ("korrin-check --sev\t", "korrin-check --severity="),
        ("korrin-check --sev\tw\t", "korrin-check --severity=warning "),
        ("korrin-check --ext\t", "korrin-check --ext="),
        ("korrin-check --ext\top\t", "korrin-check --ext=opus"),
        ("korrin-check --jo\t", "korrin-check --jobs="),
        ("korrin-check --jo\t4\t", "korrin-check --jobs=4 "),
        ("korrin-check --inc\t", "korrin-check --include="),
        ("korrin-check --inc\togg.seq\t", "korrin-check --include=ogg.sequence_gap"),
        ("korrin-check --exc\t", "korrin-check --exclude="),
        ("korrin-check --exc\togg.hole,ogg.seq\t", "korrin-check --exclude=ogg.hole,ogg.sequence_gap"),
        ("korrin-check -f js\t", "korrin-check -f jsonl "),
        ("korrin-check --full\t", "korrin-check --full-comments "),
        ("korrin-check --pa\t", "korrin-check --pages "),
        ("korrin-check --expl\t", "korrin-check --explain="),
        ("korrin-check --explain=ogg.h\t", "korrin-check --explain=ogg.hole "),
        # A value is a value, not a file name, even where a folder has its name.
        ("korrin-check -f t\t", "korrin-check -f text "),
        # File names are still file names: folders end in a slash, and a
        # character the shell would split at is escaped.
        ("korrin-check -r mu\t", "korrin-check -r music/"),
        ("korrin-check mus\tsub/a\t", "korrin-check music/sub/a\\=b.opus "),
        ("korrin -\tq\t", "korrin -q "),
        ("korrin mus\tsub/\t", "korrin music/sub/a\\=b.opus "),
    ]
    failed = 0
    with tempfile.TemporaryDirectory() as folder:
        os.makedirs(os.path.join(folder, "music", "sub"))
        os.makedirs(os.path.join(folder, "text"))
        open(os.path.join(folder, "music", "sub", "a=b.opus"), "w").close()
        shell = Shell(os.path.abspath(args.source_dir), os.path.abspath(args.bin_dir), folder)
        try:
            for keys, expected in cases:
                got = shell.line_after(keys)
                if got != expected:
                    failed += 1
                    print("typed %r: the line is %r, not %r" % (keys, got, expected))
        finally:
            shell.close()
    print("%d of %d completions as expected" % (len(cases) - failed, len(cases)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
