#!/usr/bin/env python3
"""Runs every example of README.md and of the manual pages and compares what
it prints with what the text says it prints (or, where the text names no
output, with the same facts read from korrin-check's records here).

Every shell block of the README, every example block of korrin-check(1) and
every script of korrin(1) must be one this script knows: a new example that
nothing runs fails. Every korrin-check command of the README's CI
configurations (GitHub's run: steps, GitLab's script: items) is run on the
test files, and its output read in its form. korrin(1)'s "Output of:" blocks are compared by the test
suite; the set-up commands (sample, test, package, the arm64 build) are the
other steps of .ci/run.

Usage: scripts/check_examples.py BUILD_FOLDER   (holding korrin and korrin-check)
Exits 0 when every example holds, 1 otherwise."""

import collections
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "tests", "data")
failures = []


def fail(what):
    failures.append(what)


def read(name):
    with open(os.path.join(ROOT, name), encoding="utf-8") as f:
        return f.read()


def unroff(line):
    for code, text in (("\\(aq", "'"), ("\\-", "-"), ("\\e", "\\"), ("\\~", " "), ("\\&", "")):
        line = line.replace(code, text)
    return line


def readme_blocks(text):
    """(language, body, the prose line before the block) of every fenced block."""
    blocks = []
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        m = re.match(r"^```(\w*)$", lines[i])
        if m and i + 1 < len(lines):
            k = i + 1
            while lines[k] != "```":
                k += 1
            before = next((lines[j] for j in range(i - 1, -1, -1) if lines[j].strip()), "")
            blocks.append((m.group(1), "\n".join(lines[i + 1 : k]) + "\n", before))
            i = k
        i += 1
    return blocks


def man_blocks(text, start, end):
    blocks = []
    lines = text.split("\n")
    for i, line in enumerate(lines):
        if line == start:
            k = i + 1
            while lines[k] != end:
                k += 1
            blocks.append("\n".join(unroff(l) for l in lines[i + 1 : k]) + "\n")
    return blocks


class Scratch:
    def __init__(self, bin_dir):
        self.path = tempfile.mkdtemp(prefix="korrin-examples-")
        self.env = dict(os.environ, PATH=bin_dir + ":" + os.environ["PATH"], HOME=self.path)
        # GNU parallel asks once for a citation; a scratch home has said yes.
        os.makedirs(os.path.join(self.path, ".parallel"))
        open(os.path.join(self.path, ".parallel", "will-cite"), "w").close()

    def copy(self, data_name, to):
        target = os.path.join(self.path, to)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(DATA, data_name), target)

    def shell(self, script, cwd=None, extra=None):
        env = dict(self.env, **(extra or {}))
        return subprocess.run(["bash", "-c", "set -o pipefail\n" + script], cwd=cwd or self.path,
                              env=env, capture_output=True, text=True)

    def records(self, args):
        out = subprocess.run(["korrin-check"] + args, cwd=self.path, env=self.env,
                             capture_output=True, text=True)
        return [json.loads(l) for l in out.stdout.splitlines()], out.returncode

    def close(self):
        shutil.rmtree(self.path)


def music_tree(scratch):
    """music/: every file of tests/data, a second copy of the picture file."""
    for name in sorted(os.listdir(DATA)):
        if os.path.isfile(os.path.join(DATA, name)):
            scratch.copy(name, "music/" + name)
    scratch.copy("opus-tags-picture-libopusenc.opus", "music/copy/picture.opus")


def expect(label, got, expected):
    if got != expected:
        fail(f"{label}: prints\n{got!r}\nnot\n{expected!r}")


def run_granule(body, bin_dir, said):
    s = Scratch(bin_dir)
    try:
        music_tree(s)
        r = s.shell(body)
        recs, _ = s.records(["-r", "--ext=opus,ogg,oga", "music/"])
        paths = []
        for rec in recs:
            if rec["type"] == "finding" and rec["code"].startswith("opus.granule"):
                if not paths or paths[-1] != rec["path"]:
                    paths.append(rec["path"])
        expect("the granule fault example", r.stdout, "".join(p + "\n" for p in paths))
        if not paths:
            fail("the granule fault example: no file of the tree has a granule fault")
    finally:
        s.close()


def run_short_streams(body, bin_dir, said):
    s = Scratch(bin_dir)
    try:
        music_tree(s)
        recs, _ = s.records(["-r", "music/"])
        with open(os.path.join(s.path, "findings.jsonl"), "w") as f:
            f.write("".join(json.dumps(r) + "\n" for r in recs))
        r = s.shell(body)
        short = [x["path"] for x in recs
                 if x["type"] == "stream" and "playback_seconds" in x and x["playback_seconds"] < 1]
        verdicts = collections.Counter(x["verdict"] for x in recs if x["type"] == "end")
        lines = r.stdout.split("\n")
        expect("the short streams example", "".join(l + "\n" for l in lines[: len(short)]),
               "".join(p + "\n" for p in short))
        try:
            totals = json.loads("\n".join(lines[len(short):]))
        except json.JSONDecodeError:
            totals = None
        expect("the totals example", totals, dict(sorted(verdicts.items())))
        if not short or all("playback_seconds" in x for x in recs if x["type"] == "stream"):
            fail("the short streams example: the tree lacks a short stream or a stream without a length")
    finally:
        s.close()


def run_gains(body, bin_dir, said):
    s = Scratch(bin_dir)
    try:
        s.copy("opus-gain-plus3db-libopusenc.opus", "music.opus")
        r = s.shell(body)
        expect("the gains example", r.stdout, said + "\n")
        # A stream whose identification header would not decode is left out.
        with open(os.path.join(s.path, "music.opus"), "r+b") as f:
            data = f.read()
            at = data.index(b"OpusHead")
            f.seek(at + 8)
            f.write(b"\x7f")  # a version no reader knows
        r = s.shell(body)
        expect("the gains example on an undecodable header", r.stdout, "")
    finally:
        s.close()


def run_pictures(body, bin_dir, said):
    s = Scratch(bin_dir)
    try:
        music_tree(s)
        r = s.shell(body)
        recs, _ = s.records(["-r", "music/"])
        lines = sorted(f"{d} {x['path']}" for x in recs if x["type"] == "stream"
                       for d in x.get("picture_sha256", []))
        counts = collections.Counter(l[:64] for l in lines)
        expect("the duplicate pictures example", r.stdout,
               "".join(l + "\n" for l in lines if counts[l[:64]] > 1))
        if not r.stdout:
            fail("the duplicate pictures example found no duplicate")
    finally:
        s.close()


def run_parallel(body, bin_dir, said):
    s = Scratch(bin_dir)
    try:
        archive = os.path.join(s.path, "archive")
        for i, name in enumerate(["opus-stereo-48k-gstreamer.opus", "damaged-drop-page.opus",
                                  "opus-mono-8k-ffmpeg-libopus.opus", "not-ogg-mp3.mp3"] * 30):
            s.copy(name, f"archive/{'Ab'[i % 2]}{i:03d}-{name}")
        script = body.replace("/archive", archive).replace("host1,host2,:", ":")
        r = s.shell(script)
        recs, status = s.records(["-r", archive])
        with open(os.path.join(s.path, "findings.jsonl"), encoding="utf-8") as f:
            merged = [json.loads(l) for l in f]
        if merged != recs:
            fail("the parallel example's records are not those of one korrin-check -r")
        expect("the parallel example's status", r.stdout, f"{status}\n")
        if status != 2:
            fail(f"the parallel example's archive gives status {status}, not 2")
    finally:
        s.close()


def run_korrin_if(body, bin_dir, said):
    s = Scratch(bin_dir)
    try:
        for name, word in (("opus-mono-48k-ffmpeg-libopus.opus", "clean"),
                           ("damaged-drop-page.opus", "needs a look")):
            s.copy(name, name)
            r = s.shell(body, extra={"file": name})
            expect("the korrin -q -q example", r.stdout, f"{word}: {name}\n")
    finally:
        s.close()


def run_korrin_copy(body, bin_dir, said):
    s = Scratch(bin_dir)
    try:
        s.copy("opus-mono-48k-ffmpeg-libopus.opus", "incoming/good.opus")
        s.copy("damaged-drop-page.opus", "incoming/bad.opus")
        os.makedirs(os.path.join(s.path, "library"))
        r = s.shell(body)
        expect("korrin(1)'s script, standard error", r.stderr, "needs a look: incoming/bad.opus\n")
        expect("korrin(1)'s script, the library", os.listdir(os.path.join(s.path, "library")),
               ["good.opus"])
    finally:
        s.close()


def run_korrin_report(command, bin_dir, block):
    s = Scratch(bin_dir)
    try:
        r = s.shell(command, cwd=ROOT)
        expect(command, r.stdout, block)
    finally:
        s.close()


def run_first(body, bin_dir, said):
    """A first run: the block after it is what it prints; the text says the
    status is 1."""
    s = Scratch(bin_dir)
    try:
        r = s.shell(body.replace("build-release/", bin_dir + "/"), cwd=ROOT)
        expect(body.strip(), r.stdout, said)
        expect(body.strip() + ", status", r.returncode, 1)
    finally:
        s.close()


def run_ci_gate(body, bin_dir, said):
    s = Scratch(bin_dir)
    try:
        for name, passes in (("opus-stereo-48k-gstreamer.opus", True),
                             ("damaged-drop-page.opus", True),
                             ("unreadable", False), ("not-ogg-mp3.mp3", False)):
            shutil.rmtree(os.path.join(s.path, "music"), ignore_errors=True)
            if name == "unreadable":
                os.makedirs(os.path.join(s.path, "music"))
                with open(os.path.join(s.path, "music", "gone.opus"), "w"):
                    pass
                os.chmod(os.path.join(s.path, "music", "gone.opus"), 0)
                if os.access(os.path.join(s.path, "music", "gone.opus"), os.R_OK):
                    continue  # root reads every file
            else:
                # Named as Opus, so that --ext keeps it.
                s.copy(name, "music/" + os.path.splitext(name)[0] + ".opus")
            r = s.shell(body)
            if (r.returncode == 0) != passes:
                fail(f"the CI recipe on {name}: status {r.returncode}")
            with open(os.path.join(s.path, "korrin.sarif"), encoding="utf-8") as f:
                log = json.load(f)
            if log.get("version") != "2.1.0":
                fail(f"the CI recipe on {name}: korrin.sarif is not a SARIF 2.1.0 log")
    finally:
        s.close()


def run_install(body, bin_dir, said):
    """Installs into a scratch prefix from the build folder given, then
    removes what the manifest lists: nothing but folders may be left."""
    if not os.path.exists(os.path.join(bin_dir, "cmake_install.cmake")):
        return  # a folder of programs alone: .ci/run gives the build folder
    s = Scratch(bin_dir)
    try:
        root = os.path.join(s.path, "root")
        # Into the scratch root: --prefix, so that the manifest names its paths.
        r = s.shell(body.replace("cmake --install build-release",
                                 f"cmake --install '{bin_dir}' --prefix '{root}'")
                    .replace("build-release/", bin_dir + "/"))
        if r.returncode != 0:
            fail("the install and removal example failed: " + r.stderr)
        with open(os.path.join(s.path, "korrin-installed.txt"), encoding="utf-8") as f:
            installed = f.read().split("\n")
        for program in ("korrin", "korrin-check"):
            if os.path.join(root, "bin", program) not in installed:
                fail(f"the install example's list lacks {program}")
        left = [os.path.join(d, f) for d, _, files in os.walk(root) for f in files]
        if left or not os.path.isdir(root):
            fail(f"the install and removal example left {left[:3]}")
    finally:
        s.close()


def yaml_commands(body):
    """The korrin-check commands of a CI configuration: the value of each
    GitHub step's run: and each item of a GitLab job's script:."""
    commands = []
    for line in body.split("\n"):
        m = re.match(r"^(?:- )?(?:run: )?(korrin-check .*)$", line.strip())
        if m:
            commands.append(m.group(1))
    return commands


def run_ci_configuration(body, bin_dir):
    """Each korrin-check command of a CI configuration, run as the service
    runs a step (bash -e -o pipefail) on a tree of every test file under
    assets/, its output read in its form and held to one korrin-check -r."""
    commands = yaml_commands(body)
    if not commands:
        fail("a CI configuration without a korrin-check command:\n" + body)
    s = Scratch(bin_dir)
    try:
        for name in sorted(os.listdir(DATA)):
            if os.path.isfile(os.path.join(DATA, name)):
                s.copy(name, "assets/" + name)
        recs, status = s.records(["-r", "assets/"])
        ends = [r for r in recs if r["type"] == "end"]
        flawed = [r for r in recs if r["type"] == "finding" and r["severity"] != "info"]
        verdicts = collections.Counter(r["verdict"] for r in ends)
        for command in commands:
            summary = os.path.join(s.path, "summary.md")
            r = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", command], cwd=s.path,
                               env=dict(s.env, GITHUB_STEP_SUMMARY=summary),
                               capture_output=True, text=True)
            label = f"the CI example {command!r}"
            if "-f github" in command:
                expect(label + ", status", r.returncode, status)
                lines = r.stdout.splitlines()
                kinds = collections.Counter(l.split(" ")[0] for l in lines)
                if not lines or any(not re.match(r"^::(error|warning|notice) [^:]*::.", l)
                                    for l in lines):
                    fail(label + ": not workflow commands:\n" + r.stdout[:500])
                if any(n > 10 for n in kinds.values()):
                    fail(f"{label}: more than 10 annotations of a kind: {kinds}")
                with open(summary, encoding="utf-8") as f:
                    text = f.read()
                counts = "| {} | {} | {} | {} | {} |".format(
                    len(ends), *(verdicts[v] for v in ("clean", "warnings", "errors", "unreadable")))
                if counts not in text.split("\n"):
                    fail(f"{label}: the step summary lacks the counts {counts}")
                expect(label + ", rows of the summary",
                       sum(1 for l in text.split("\n") if l.startswith("| assets/")), len(flawed))
                continue
            expect(label + ", status", r.returncode, 0)
            target = os.path.join(s.path, command.split("> ")[1].split(" ")[0])
            if "-f sarif" in command:
                with open(target, encoding="utf-8") as f:
                    log = json.load(f)
                expect(label + ", SARIF version", log.get("version"), "2.1.0")
                expect(label + ", results", len(log["runs"][0]["results"]), len(flawed))
            elif "-f gitlab" in command:
                with open(target, encoding="utf-8") as f:
                    issues = json.load(f)
                expect(label + ", issues", len(issues), len(flawed))
                for issue in issues:
                    if not all(k in issue for k in ("description", "check_name", "fingerprint",
                                                    "severity")) or \
                            "begin" not in issue["location"]["lines"] or \
                            "path" not in issue["location"]:
                        fail(f"{label}: an issue lacks a required member: {issue}")
            elif "-f junit" in command:
                suite = ElementTree.parse(target).getroot().find("testsuite")
                expect(label + ", its counts",
                       (suite.get("tests"), suite.get("failures"), suite.get("errors")),
                       (str(len(ends)), str(verdicts["warnings"]),
                        str(verdicts["errors"] + verdicts["unreadable"])))
            else:
                fail(f"{label}: a CI example command nothing checks")
    finally:
        s.close()


def flawed_paths(recs):
    """The paths whose end record is not clean, in the records' order."""
    return [x["path"] for x in recs if x["type"] == "end" and x["verdict"] != "clean"]


def run_find_list(body, bin_dir, said):
    """find's NUL-separated list, -l's NUL-terminated paths, the summary."""
    s = Scratch(bin_dir)
    try:
        music_tree(s)
        r = s.shell(body)
        recs, status = s.records(["-r", "--ext=opus", "music"])
        expected = flawed_paths(recs)
        got = r.stdout.split("\0")
        if got[-1] != "":
            fail("the find example's paths do not end in NUL: " + repr(r.stdout[-40:]))
        expect("the find example's paths", sorted(got[:-1]), sorted(expected))
        expect("the find example's status", r.returncode, status)
        ends = collections.Counter(x["verdict"] for x in recs if x["type"] == "end")
        inputs = sum(ends.values())
        summary = re.fullmatch(
            r"korrin-check: %d inputs in [0-9]+\.[0-9]{2} s: %d clean, %d with warnings, "
            r"%d with errors, %d unreadable\n" % (inputs, ends["clean"], ends["warnings"],
                                                  ends["errors"], ends["unreadable"]), r.stderr)
        if summary is None:
            fail("the find example's summary: " + repr(r.stderr))
        if not expected:
            fail("the find example's tree has no flawed file")
    finally:
        s.close()


def run_config(body, bin_dir, said):
    """The config file example, at the top of a scratch library: a cut file
    (stream.eos_missing, "off") and a file with a page after its end (a
    warning, which fail-on "error" lets pass) leave the run clean; a file in
    incoming/ is not walked; a file with granule faults fails the run with
    them as errors."""
    s = Scratch(bin_dir)
    try:
        with open(os.path.join(s.path, ".korrin-check.toml"), "w", encoding="utf-8") as f:
            f.write(body)
        s.copy("damaged-trunc-mid.opus", "music/cut.opus")
        s.copy("damaged-page-after-eos.opus", "music/after-eos.ogg")
        s.copy("damaged-drop-page.opus", "music/incoming/dropped.opus")
        s.copy("damaged-drop-page.opus", "music/notes.txt")
        records, status = s.records(["-r", "music/"])
        expect("the config example, status", status, 0)
        expect("the config example, the files walked",
               [r["path"] for r in records if r["type"] == "file"],
               ["music/after-eos.ogg", "music/cut.opus"])
        s.copy("damaged-drop-page.opus", "music/dropped.opus")
        records, status = s.records(["-r", "music/"])
        expect("the config example with granule faults, status", status, 2)
        granule = {r["severity"] for r in records
                   if r["type"] == "finding" and r["code"].startswith("opus.granule")}
        expect("the config example, the granule faults' severity", granule, {"error"})
    finally:
        s.close()


def run_baseline(body, bin_dir, said):
    """The baseline example: the first line writes the damaged files'
    findings and exits 1; the second, after one file is renamed, is clean;
    once a byte of the other changes, it reports that file again."""
    write, check = body.strip().split("\n")
    s = Scratch(bin_dir)
    try:
        s.copy("damaged-drop-page.opus", "music/a.opus")
        s.copy("damaged-page-after-eos.opus", "music/b.opus")
        s.copy("opus-stereo-48k-gstreamer.opus", "music/clean.opus")
        expect(write + ", status", s.shell(write + " > /dev/null").returncode, 1)
        os.rename(os.path.join(s.path, "music", "a.opus"), os.path.join(s.path, "music", "c.opus"))
        r = s.shell(check)
        expect(check + ", status after a rename", r.returncode, 0)
        expect(check + ", findings after a rename",
               [l for l in r.stdout.splitlines() if '"type":"finding"' in l], [])
        with open(os.path.join(s.path, "music", "b.opus"), "ab") as f:
            f.write(b"\0")
        r = s.shell(check)
        expect(check + ", status after a change", r.returncode, 1)
        expect(check + ", the files with findings after a change",
               sorted({json.loads(l)["path"] for l in r.stdout.splitlines()
                       if '"type":"finding"' in l}), ["music/b.opus"])
    finally:
        s.close()


def run_list_xargs(body, bin_dir, said):
    s = Scratch(bin_dir)
    try:
        for name in ("opus-stereo-48k-gstreamer.opus", "damaged-drop-page.opus",
                     "damaged-trunc-mid.opus", "not-ogg-wav.wav"):
            s.copy(name, "lib/sub folder/" + name)
        r = s.shell(body)
        recs, _ = s.records(["-r", "lib"])
        expect("the -l and xargs example", r.stdout,
               "".join(f"needs a look: {p}\n" for p in flawed_paths(recs)))
    finally:
        s.close()


def run_explain(body, bin_dir, said):
    """The page of the code named: its heading, its rule and what korrin-fix
    does, as the manual describes a page."""
    s = Scratch(bin_dir)
    try:
        r = s.shell(body)
        code = body.split("=", 1)[1].split()[0]
        lines = r.stdout.split("\n")
        if r.returncode != 0 or not lines[0].startswith(code + " ("):
            fail(f"the --explain example: prints\n{r.stdout!r}")
        for part in ("Rule: RFC ", "korrin-fix: ", "Message:"):
            if not any(line.startswith(part) for line in lines):
                fail(f"the --explain example: no line begins {part!r}")
    finally:
        s.close()


def run_html(body, bin_dir, said):
    """The page of the run: one HTML document, with a section and an index
    line for every input."""
    s = Scratch(bin_dir)
    try:
        names = ("opus-stereo-48k-gstreamer.opus", "damaged-drop-page.opus")
        for name in names:
            s.copy(name, name)
        r = s.shell(body.split("\n")[0])
        with open(os.path.join(s.path, "report.html"), encoding="utf-8") as f:
            page = f.read()
        if r.returncode not in (0, 1) or not page.startswith("<!DOCTYPE html>"):
            fail(f"the -f html example: status {r.returncode}, page {page[:80]!r}")
        for name in names:
            if name not in body.split("\n")[0] and "*.opus" not in body.split("\n")[0]:
                continue
            if page.count(f">{name}<") != 2:
                fail(f"the -f html example: {name} is not in its section and the index")
    finally:
        s.close()


def run_clipping(body, bin_dir, said):
    """Every file of music/ whose decoded audio clips, in the walk's order."""
    s = Scratch(bin_dir)
    try:
        music_tree(s)
        r = s.shell(body)
        recs, _ = s.records(["--decode", "-r", "music/"])
        paths = []
        for rec in recs:
            if rec["type"] == "stream" and rec.get("clipped_samples", 0) > 0:
                if not paths or paths[-1] != rec["path"]:
                    paths.append(rec["path"])
        expect("the clipping example", r.stdout, "".join(p + "\n" for p in paths))
        if not paths:
            fail("the clipping example: no file of the tree clips")
    finally:
        s.close()


def run_ingest(body, bin_dir, said):
    """The ingest example on incoming/ (the files of tests/data that pass
    korrin-check's checks): a file with a clipped sample fails the run, and
    each decoded stream's figures are in its record."""
    s = Scratch(bin_dir)
    try:
        for name in sorted(os.listdir(DATA)):
            if os.path.isfile(os.path.join(DATA, name)) and \
                    s.shell("korrin-check '%s' >/dev/null" % os.path.join(DATA, name)).returncode == 0:
                s.copy(name, "incoming/" + name)
        r = s.shell(body)
        expect("the ingest example's status", r.returncode, 1)
        with open(os.path.join(s.path, "qc.jsonl"), encoding="utf-8") as f:
            recs = [json.loads(l) for l in f]
        clipping = [x["path"] for x in recs if x["type"] == "finding"
                    and x["code"] == "decode.clipping"]
        clipped = [x["path"] for x in recs if x["type"] == "stream"
                   and x.get("clipped_samples", 0) > 0]
        expect("the ingest example's clipping warnings", clipping, clipped)
        if not clipped:
            fail("the ingest example: no file of the tree clips")
    finally:
        s.close()


def elsewhere(body, bin_dir, said):
    pass  # a set-up command: .ci/run's other steps run it


# Each example by its first line.
def run_fix(body, bin_dir, said):
    """A korrin-fix example over a file of tests/data: a plan that ends in a
    verdict, and where it writes a file, one korrin-check finds clean."""
    s = Scratch(bin_dir)
    try:
        command = body.split("\n")[0]
        for word in command.split():
            if word.startswith("tests/data/"):
                s.copy(word[len("tests/data/"):], word)
        r = s.shell(command)
        lines = r.stdout.strip().split("\n")
        if r.returncode not in (0, 1) or not lines[-1].startswith("verdict: "):
            fail(f"the korrin-fix example {command!r}: status {r.returncode}, prints\n"
                 f"{r.stdout}{r.stderr}")
        words = command.split()
        if "-o" in words:
            out = words[words.index("-o") + 1]
            check = s.shell("korrin-check " + out)
            if check.returncode != 0:
                fail(f"the korrin-fix example {command!r}: korrin-check finds its output "
                     f"not clean:\n{check.stdout}")
    finally:
        s.close()


EXAMPLES = {
    "sh scripts/sample.sh": elsewhere,
    "sh scripts/package.sh": elsewhere,
    "dpkg --add-architecture arm64 && apt-get update": elsewhere,
    'if korrin -q -q "$file" >/dev/null; then': run_korrin_if,
    "build-release/korrin": run_first,
    "status=0": run_ci_gate,
    "cmake --install build-release &&": run_install,
    "korrin-check -r --ext=opus,ogg,oga music/ |": run_granule,
    "jq -r 'select(.type == \"stream\" and .playback_seconds": run_short_streams,
    "korrin-check music.opus |": run_gains,
    "korrin-check -r music/ |": run_pictures,
    "find /archive -type f -print0 | LC_ALL=C sort -z |": run_parallel,
    "#!/bin/sh": run_korrin_copy,
    "# .korrin-check.toml": run_config,
    "korrin-check -r --write-baseline=": run_baseline,
    "find music -name '*.opus' -print0 | korrin-check --files-from=- -0": run_find_list,
    "korrin-check -l -r lib | xargs": run_list_xargs,
    "korrin-check --explain=": run_explain,
    "korrin-check -f html": run_html,
    "korrin-fix ": run_fix,
    "korrin-check --decode -r music/ |": run_clipping,
    "korrin-check --decode --clip-limit=0": run_ingest,
}


def handler(body):
    first = body.split("\n")[0]
    for start, run in EXAMPLES.items():
        if first.startswith(start):
            return run
    return None


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 4
    bin_dir = os.path.abspath(sys.argv[1])
    for tool in ("jq", "parallel"):
        if shutil.which(tool) is None:
            fail(f"{tool} is not installed (scripts/test.sh installs it)")
    readme = read("README.md")
    said_gains = re.search(r"it prints `([^`]*)`", readme)
    said = said_gains.group(1) if said_gains else ""
    ran = 0
    blocks = readme_blocks(readme)
    for i, (language, body, before) in enumerate(blocks):
        if language == "sh":
            run = handler(body)
            if run is None:
                fail("a README example that nothing runs:\n" + body)
                continue
            # A first run's output is the plain block after it.
            if run is run_first:
                run(body, bin_dir, blocks[i + 1][1] if i + 1 < len(blocks) else "")
            else:
                run(body, bin_dir, said)
            ran += 1
        # beets' and pre-commit's configurations are run by their clients'
        # own tests (tests/clients); every other one is a CI configuration.
        if language == "yaml" and "korrin-check" in body and \
                not re.match(r"^(plugins|repos):", body):
            run_ci_configuration(body, bin_dir)
            ran += 1
        if language == "toml":
            run = handler(body)
            if run is None:
                fail("a README config example that nothing runs:\n" + body)
                continue
            run(body, bin_dir, said)
            ran += 1
        m = re.match(r"^`(korrin tests/data/[^`]*)`", before)
        if language == "" and m:
            run_korrin_report(m.group(1), bin_dir, body)
            ran += 1
    page = read("man/korrin-check.1")
    for body in man_blocks(page, ".EX", ".EE"):
        if not re.match(r"^(korrin-check|find|# \.korrin-check\.toml)[ \n]", body):
            continue  # a sample of output, not a command
        run = handler(body)
        if run is None:
            fail("a korrin-check(1) example that nothing runs:\n" + body)
            continue
        run(body, bin_dir, said)
        ran += 1
    for body in man_blocks(read("man/korrin-fix.1"), ".EX", ".EE"):
        run = handler(body)
        if run is None:
            fail("a korrin-fix(1) example that nothing runs:\n" + body)
            continue
        run(body, bin_dir, said)
        ran += 1
    for body in man_blocks(read("man/korrin.1"), ".nf", ".fi"):
        if body.startswith("#!"):
            run_korrin_copy(body, bin_dir, said)
            ran += 1
    for f in failures:
        print(f)
    print(f"{ran} examples run, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
