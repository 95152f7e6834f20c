#!/usr/bin/env python3
"""Whole-program checks of korrin-check's records with a real JSON parser.

For every file given (and every file in every folder given):
  - every line of -f jsonl is valid UTF-8 and parses as JSON;
  - the records come as file, then findings and streams, then end;
  - the messages of the warning and error findings of origin "report" are
    exactly what korrin prints for them, in the same order (korrin -q shows
    the heading and exactly those lines); with -S info, every finding's
    message rebuilds korrin's whole report (but the holes of an input in
    which the walk finds no page, which only korrin shows, and the comments
    that are shown as the stream record shows them);
  - every finding's offset, and every stream's, agrees with an independent
    walk of the file's pages;
  - the SARIF log has its required properties, and every gcc line its form;
  - with --man, every field any record holds is named in bold in the manual
    page's FORMATS or EXTENDED CHECKS (a text's NAME_hex beside NAME is
    documented with NAME, as the page says once for all).
Usage: records_test.py --check BIN --korrin BIN [--man PAGE] PATH...
"""
import argparse
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "scripts"))
from ogg_checksum import page_checksum  # noqa: E402

failures = []
# Every field written, by record type: {type: {field: first path}}.
written = {}
current_path = None


def fail(path, what):
    failures.append(f"{path}: {what}")


def walk_pages(data):
    """Pages by capture pattern and checksum alone (no other field is
    looked at): {offset: page}."""
    pages = {}
    at = data.find(b"OggS")
    while at >= 0:
        ok = False
        if at + 27 <= len(data):
            count = data[at + 26]
            if at + 27 + count <= len(data):
                body = sum(data[at + 27:at + 27 + count])
                size = 27 + count + body
                if at + size <= len(data):
                    page = bytearray(data[at:at + size])
                    stored = int.from_bytes(page[22:26], "little")
                    page[22:26] = b"\0\0\0\0"
                    if page_checksum(page) == stored:
                        ok = True
                        pages[at] = {
                            "length": size,
                            "granule": int.from_bytes(data[at + 6:at + 14], "little", signed=True),
                            "serial": int.from_bytes(data[at + 14:at + 18], "little"),
                            "sequence": int.from_bytes(data[at + 18:at + 22], "little"),
                        }
        at = data.find(b"OggS", at + pages[at]["length"] if ok else at + 1)
    return pages


def run(args, cwd):
    return subprocess.run(args, cwd=cwd, capture_output=True)


def check_jsonl(opts, folder, name, data, pages):
    full = run([opts.check, "-j", "1", "-S", "info", name], folder)
    default = run([opts.check, "-j", "1", name], folder)
    korrin_q = run([opts.korrin, "-q", name], folder)
    korrin = run([opts.korrin, name], folder)
    records = {}
    for label, result in (("info", full), ("default", default)):
        try:
            text = result.stdout.decode("utf-8")
        except UnicodeDecodeError as e:
            fail(name, f"output not UTF-8: {e}")
            return
        lines = text.split("\n")
        if lines[-1] != "":
            fail(name, "output does not end with a line end")
        recs = []
        for line in lines[:-1]:
            try:
                recs.append(json.loads(line))
            except json.JSONDecodeError as e:
                fail(name, f"line does not parse: {e}: {line[:200]}")
                return
        records[label] = recs
        kinds = [r["type"] for r in recs]
        if not kinds or kinds[0] != "file" or kinds[-1] != "end" or any(
                k not in ("finding", "stream") for k in kinds[1:-1]):
            fail(name, f"record order {kinds[:3]}...{kinds[-2:]}")
        if any(r["path"] != name for r in recs):
            fail(name, "a record names another path")
    recs = records["info"]
    for r in recs:
        fields = written.setdefault(r["type"], {})
        for key in r:
            fields.setdefault(key, current_path)
    findings = [r for r in recs if r["type"] == "finding"]
    heading = f'Processing file "{name}"...\n\n'.encode()
    korrin_out = korrin.stdout
    korrin_q_out = korrin_q.stdout
    if not pages:
        # In an input with no page, the error covers the whole input: the
        # holes before it are korrin's lines only.
        if any(f["code"] == "ogg.hole" for f in findings):
            fail(name, "a hole finding in an input with no page")
        korrin_out = drop_hole_lines(korrin_out)
        korrin_q_out = drop_hole_lines(korrin_q_out)
    # The extended checks' findings are korrin-check's own: korrin's report
    # is rebuilt from the others.
    # A comment shown as the stream record shows it (a picture's summary, a
    # long comment cut) stands for korrin's line of the whole comment.
    rebuilt = heading
    for f in findings:
        if f["origin"] != "report":
            continue
        if f["code"] == "opus.comment" and "comment_bytes" in f["values"]:
            whole = korrin_out[len(rebuilt):len(rebuilt) + f["values"]["comment_bytes"] + 2]
            shown = message_bytes(f)
            if not whole.endswith(b"\n") or not (
                    whole.startswith(shown) or
                    shown.startswith(b"\tMETADATA_BLOCK_PICTURE=picture type ")):
                fail(name, "a comment shown cut or summarised is not korrin's comment")
            if f["values"]["comment"].encode() != shown[1:]:
                fail(name, "a comment's value differs from its message")
            rebuilt += whole
        else:
            rebuilt += message_bytes(f) + b"\n"
    if rebuilt != korrin_out:
        fail(name, "the messages with -S info do not rebuild korrin's report")
    flawed = [f for f in records["default"] if f["type"] == "finding" and f["origin"] == "report"]
    rebuilt_q = heading + b"".join(message_bytes(f) + b"\n" for f in flawed)
    if rebuilt_q != korrin_q_out:
        fail(name, "warning and error messages differ from korrin's warning and error lines")
    if any(f["severity"] == "info" for f in flawed):
        fail(name, "an info finding without -S info")
    if default.returncode != expected_status(recs[-1]):
        fail(name, f"exit status {default.returncode} for verdict {recs[-1]['verdict']}")
    counts = {"info": 0, "warning": 0, "error": 0}
    for f in findings:
        counts[f["severity"]] += 1
    end = recs[-1]
    if (end["info"], end["warnings"], end["errors"]) != (
            counts["info"], counts["warning"], counts["error"]):
        fail(name, "end counts differ from the findings")
    if end["bytes_read"] != len(data) or recs[0]["size"] != len(data):
        fail(name, "size or bytes_read is not the file's size")
    for f in findings:
        check_finding_place(name, f, data, pages)
    for s in (r for r in recs if r["type"] == "stream"):
        page = pages.get(s["offset"])
        if page is None or page["serial"] != s["serial"]:
            fail(name, f"stream {s['stream']} offset {s['offset']} is not a page of its serial")
        if s["stream_type"] == "opus" and "playback_samples" in s:
            if s["playback_seconds"] != s["playback_samples"] / 48000:
                fail(name, "playback_seconds is not playback_samples / 48000")


def drop_hole_lines(report):
    return b"".join(line for line in report.splitlines(keepends=True)
                    if not line.startswith(b"WARNING: Hole in data ("))


def message_bytes(f):
    if "message_hex" in f:
        return bytes.fromhex(f["message_hex"])
    return f["message"].encode("utf-8")


def expected_status(end):
    return {"clean": 0, "warnings": 1, "errors": 2, "unreadable": 3}[end["verdict"]]


def check_finding_place(name, f, data, pages):
    code, offset = f["code"], f["offset"]
    if offset is None:
        return
    if not 0 <= offset <= len(data):
        fail(name, f"{code} offset {offset} outside the file")
        return
    if code == "ogg.hole":
        end = offset + f["length"]
        # A hole is bytes of no page: it touches no walked page's inside,
        # and ends at a page's start or at the end of the file.
        for at, p in pages.items():
            if at < end and offset < at + p["length"] and not (at >= offset and at + p["length"] > end):
                fail(name, f"hole {offset}+{f['length']} overlaps the page at {at}")
                return
        if f["values"].get("bytes") != f["length"]:
            fail(name, "hole length differs from its bytes value")
        return
    if "sequence" in f:
        page = pages.get(offset)
        if page is None:
            fail(name, f"{code} offset {offset} is not the start of a page")
            return
        for key in ("serial", "sequence", "granule"):
            if page[key] != f[key]:
                fail(name, f"{code} at {offset}: {key} {f[key]} but the page has {page[key]}")
        if f.get("length", page["length"]) != page["length"]:
            fail(name, f"{code} at {offset}: length {f['length']} but the page has {page['length']}")
    elif "stream" in f and offset not in pages and code not in ("file.no_ogg",):
        fail(name, f"{code} offset {offset} of stream {f['stream']} is not the start of a page")


def check_gcc_and_sarif(opts, folder, name):
    gcc = run([opts.check, "-f", "gcc", name], folder)
    pattern = re.compile(re.escape(name) + r"(:\d+)?: (warning|error): [^\n]* \[[a-z0-9_.]+\]$")
    for line in gcc.stdout.decode("utf-8", "replace").splitlines():
        if not pattern.match(line):
            fail(name, f"gcc line of the wrong form: {line[:200]}")
    sarif = run([opts.check, "-f", "sarif", name], folder)
    try:
        log = json.loads(sarif.stdout.decode("utf-8"))
    except (UnicodeDecodeError, json.JSONDecodeError) as e:
        fail(name, f"SARIF does not parse: {e}")
        return
    check_sarif(name, log)


def check_sarif(name, log):
    if log.get("version") != "2.1.0" or not isinstance(log.get("runs"), list) or len(log["runs"]) != 1:
        fail(name, "SARIF version or runs missing")
        return
    run_ = log["runs"][0]
    rules = run_["tool"]["driver"]["rules"]
    if not run_["tool"]["driver"].get("name") or not rules:
        fail(name, "SARIF driver without name or rules")
    for result in run_["results"]:
        if "ruleIndex" in result and rules[result["ruleIndex"]]["id"] != result["ruleId"]:
            fail(name, "SARIF ruleIndex names another rule")
        if result["level"] not in ("warning", "error", "note") or not result["message"]["text"]:
            fail(name, "SARIF result without level or message")
        loc = result["locations"][0]["physicalLocation"]
        if "uri" not in loc["artifactLocation"]:
            fail(name, "SARIF result without artifact URI")
        region = loc.get("region")
        if region is not None and (region["byteOffset"] < 0 or region["byteLength"] < 0):
            fail(name, "SARIF region out of range")


def bold_words(page):
    """The words set in bold in the page's FORMATS and EXTENDED CHECKS
    sections, outside examples: by .B, and by the bold halves of .BR, .RB,
    .BI and .IB."""
    words = set()
    section = None
    in_example = False
    for line in page.splitlines():
        if line.startswith(".SH "):
            section = line[4:].strip().strip('"')
        if section not in ("FORMATS", "EXTENDED CHECKS"):
            continue
        if line.startswith(".EX"):
            in_example = True
        elif line.startswith(".EE"):
            in_example = False
        if in_example or not line.startswith("."):
            continue
        macro, _, rest = line.partition(" ")
        rest = rest.replace("\\-", "-").replace("\\c", "")
        try:
            parts = shlex.split(rest)
        except ValueError:
            parts = rest.split()
        if macro == ".B":
            bold = parts
        elif macro in (".BR", ".BI"):
            bold = parts[0::2]
        elif macro in (".RB", ".IB"):
            bold = parts[1::2]
        else:
            continue
        for part in bold:
            words.update(re.findall(r"[a-z_][a-z0-9_]*", part))
    return words


def check_documented(page_path):
    with open(page_path, encoding="utf-8") as f:
        words = bold_words(f.read())
    for kind in sorted(written):
        if kind not in words:
            fail(page_path, f"the record type {kind} is not documented")
        for key, path in sorted(written[kind].items()):
            base = key[:-4] if key.endswith("_hex") else key
            if key not in words and not (base != key and base in words and "_hex" in words):
                fail(page_path, f"the {kind} record's field {key} (first in {path}) is not documented")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", required=True)
    parser.add_argument("--korrin", required=True)
    parser.add_argument("--man")
    parser.add_argument("paths", nargs="+")
    opts = parser.parse_args()
    opts.check = os.path.abspath(opts.check)
    opts.korrin = os.path.abspath(opts.korrin)
    files = []
    for p in opts.paths:
        if os.path.isdir(p):
            files += [os.path.join(p, n) for n in sorted(os.listdir(p))
                      if os.path.isfile(os.path.join(p, n))]
        else:
            files.append(p)
    scratch = tempfile.mkdtemp(prefix="korrin-check-records-")
    try:
        for path in files:
            with open(path, "rb") as f:
                data = f.read()
            # Each file is checked under a plain name in a scratch folder, so
            # the path in korrin's messages is short and the same for both.
            name = "input" + os.path.splitext(path)[1]
            shutil.copyfile(path, os.path.join(scratch, name))
            before = len(failures)
            global current_path
            current_path = path
            check_jsonl(opts, scratch, name, data, walk_pages(data))
            check_gcc_and_sarif(opts, scratch, name)
            for i in range(before, len(failures)):
                failures[i] = f"{path} ({failures[i]})"
    finally:
        shutil.rmtree(scratch)
    if opts.man:
        check_documented(opts.man)
    for f in failures:
        print(f)
    print(f"{len(files)} files, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
