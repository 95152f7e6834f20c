#!/usr/bin/env python3
"""Whole-program checks of korrin-check's forms for CI services and
spreadsheets, each read by a real consumer or held to its published rules:

  - csv by Python's csv module (RFC 4180);
  - gitlab by a JSON parser, against the fields GitLab's Code Quality
    documentation requires;
  - junit by junitparser (Debian's python3-junitparser) and by expat;
  - github against the escaping GitHub documents for workflow commands, its
    limit of 10 annotations of each kind a step, and the step summary
    rendered by cmark-gfm (GitHub's Markdown) and read back with html5lib.

Every form is run over the same inputs: every file of the data folder under
its own name and under hostile names (line ends, quotes, commas, %, :,
control bytes, bytes that are not UTF-8, Markdown and XML markup), a
missing file and a directory; and what each says is compared, finding by
finding, with the same run's JSON Lines records.
Usage: ci_forms_test.py --check BIN DATA_FOLDER
"""
import argparse
import codecs
import csv
import io
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

import html5lib
import junitparser

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "scripts"))
from ogg_checksum import seal  # noqa: E402

failures = []


def fail(what):
    failures.append(what)


def expect(label, got, wanted):
    if got == wanted:
        return
    if isinstance(got, list) and isinstance(wanted, list) and len(got) == len(wanted):
        # The first item that differs, rather than the whole of both.
        i = next(i for i, (a, b) in enumerate(zip(got, wanted)) if a != b)
        fail(f"{label}, item {i}: {got[i]!r} is not {wanted[i]!r}")
    else:
        fail(f"{label}: {repr(got)[:400]} is not {repr(wanted)[:400]}")


# Names that break a form that does not escape: each is given to a damaged
# file, a clean one and a file that is not Ogg.
HOSTILE = [
    b"line\nend.opus",
    b'quote"and,comma.opus',
    b"percent%25%0Aand:colon::x.opus",
    b"control\x01\x1b\x7fbytes.opus",
    b"not-utf8-\xff\xfe\xc3(.opus",
    b"cr\rtab\t.opus",
    b"markup|pipe<b>&amp;*em*_u_`c`[l](x)~s~$m$\\!.opus",
    b"fffe-\xef\xbf\xbe.opus",
]
HOSTILE_SOURCES = ["damaged-drop-page.opus", "opus-stereo-48k-gstreamer.opus", "not-ogg-wav.wav"]


def run(check, args, cwd, env=None):
    return subprocess.run([check] + args, cwd=cwd, capture_output=True,
                          env=dict(os.environ, **(env or {})))


def record_bytes(rec, key):
    if key + "_hex" in rec:
        return bytes.fromhex(rec[key + "_hex"])
    return rec[key].encode("utf-8")


def bare_message(f):
    """The message a form read by people shows: korrin's text without its
    lead-in, or for a hole the message made from its values."""
    if f["code"] == "ogg.hole":
        return f"Hole in data ({f['values']['bytes']} bytes). Corrupted Ogg.".encode()
    text = record_bytes(f, "message").lstrip(b" \t")
    for lead in (b"WARNING: ", b"ERROR: "):
        if text.startswith(lead):
            return text[len(lead):]
    return text


def inputs_of(records):
    """[(path bytes, findings, end record)] in the run's order."""
    inputs = []
    for rec in records:
        if rec["type"] == "file":
            inputs.append((record_bytes(rec, "path"), [], None))
        elif rec["type"] == "finding":
            inputs[-1][1].append(rec)
        elif rec["type"] == "end":
            inputs[-1] = (inputs[-1][0], inputs[-1][1], rec)
    return inputs


def hex_bad_bytes(error):
    return "".join(f"\\x{b:02X}" for b in error.object[error.start:error.end]), error.end


codecs.register_error("korrin_hex", hex_bad_bytes)


def visible(data, keep="", xml=False):
    """Bytes as the XML and Markdown forms show them: a byte of a sequence
    that is not UTF-8, and a control character (but those in keep), as
    \\xHH; in XML, U+FFFE and U+FFFF too, which XML 1.0 forbids."""
    text = data.decode("utf-8", "korrin_hex")
    out = []
    for c in text:
        if xml and c in "\ufffe\uffff":
            out.append("".join(f"\\x{b:02X}" for b in c.encode("utf-8")))
        elif (ord(c) < 0x20 or ord(c) == 0x7F) and c not in keep:
            out.append(f"\\x{ord(c):02X}")
        else:
            out.append(c)
    return "".join(out)


def check_csv(out, inputs):
    if not out.endswith(b"\r\n"):
        fail("csv: the last row does not end in CR LF")
    rows = list(csv.reader(io.StringIO(out.decode("utf-8", "surrogateescape"), newline="")))
    expect("csv header", rows[0],
           ["path", "code", "severity", "offset", "length", "stream", "serial", "message"])
    wanted = []
    for path, findings, _ in inputs:
        for f in findings:
            stream = "stream" in f
            wanted.append([path, f["code"], f["severity"],
                           "" if f["offset"] is None else str(f["offset"]),
                           str(f["length"]) if "length" in f else "",
                           str(f["stream"]) if stream else "", str(f["serial"]) if stream else "",
                           bare_message(f)])
    got = [[c.encode("utf-8", "surrogateescape") if i in (0, 7) else c for i, c in enumerate(r)]
           for r in rows[1:]]
    expect("csv rows", got, wanted)


GITLAB_SEVERITY = {"info": "info", "warning": "minor", "error": "critical"}


def check_gitlab(out, inputs, again):
    issues = json.loads(out.decode("utf-8"))
    if not isinstance(issues, list):
        fail("gitlab: the report is not an array")
        return
    wanted = [(path, f) for path, findings, _ in inputs for f in findings]
    expect("gitlab issues", len(issues), len(wanted))
    for issue, (path, f) in zip(issues, wanted):
        # The members GitLab's documentation requires, of the types it names.
        try:
            fields = (issue["description"], issue["check_name"], issue["fingerprint"],
                      issue["severity"], issue["location"]["path"],
                      issue["location"]["lines"]["begin"])
        except (KeyError, TypeError):
            fail(f"gitlab: an issue lacks a required member: {issue}")
            continue
        if not all(isinstance(x, str) for x in fields[:5]) or type(fields[5]) is not int:
            fail(f"gitlab: a member of the wrong type: {issue}")
        if issue["severity"] not in ("info", "minor", "major", "critical", "blocker"):
            fail(f"gitlab: severity {issue['severity']}")
        expect("gitlab severity", issue["severity"], GITLAB_SEVERITY[f["severity"]])
        expect("gitlab check_name", issue["check_name"], f["code"])
        expect("gitlab path", issue["location"]["path"], path.decode("utf-8", "replace"))
        expect("gitlab line", issue["location"]["lines"]["begin"], 1)
        description = bare_message(f).decode("utf-8", "replace")
        if f["offset"] is not None:
            description += f" (offset {f['offset']})"
        expect("gitlab description", issue["description"], description)
        if not re.fullmatch(r"[0-9a-f]{64}", issue["fingerprint"]):
            fail(f"gitlab: fingerprint {issue['fingerprint']}")
    prints = [i["fingerprint"] for i in issues]
    if len(set(prints)) != len(prints):
        fail("gitlab: two issues share a fingerprint")
    expect("gitlab fingerprints of a second run with other jobs",
           [i["fingerprint"] for i in json.loads(again.decode("utf-8"))], prints)


def junit_expected(end):
    if end["verdict"] in ("errors", "unreadable"):
        return "error"
    return "failure" if end["verdict"] == "warnings" else None


def check_junit(out, inputs, scratch):
    try:
        root = ElementTree.fromstring(out)
    except ElementTree.ParseError as e:
        fail(f"junit: expat does not parse it: {e}")
        return
    expect("junit root", root.tag, "testsuites")
    report = os.path.join(scratch, "report.xml")
    with open(report, "wb") as f:
        f.write(out)
    xml = junitparser.JUnitXml.fromfile(report)
    suites = list(xml)
    expect("junit suites", len(suites), 1)
    suite = suites[0]
    cases = list(suite)
    expect("junit testcases", len(cases), len(inputs))
    kinds = [junit_expected(end) for _, _, end in inputs]
    expect("junit tests", suite.tests, len(inputs))
    expect("junit failures", suite.failures, kinds.count("failure"))
    expect("junit errors", suite.errors, kinds.count("error"))
    for case, (path, findings, end), kind in zip(cases, inputs, kinds):
        expect("junit name", case.name, visible(path, "\t\n\r", xml=True))
        results = case.result
        if kind is None:
            expect(f"junit results of {path!r}", results, [])
            continue
        if len(results) != 1:
            fail(f"junit: {path!r} has {len(results)} results")
            continue
        result = results[0]
        expect(f"junit result of {path!r}", type(result),
               junitparser.Error if kind == "error" else junitparser.Failure)
        lines = []
        for f in findings:
            line = f"{f['offset']}: " if f["offset"] is not None else ""
            message = visible(bare_message(f), "\t\n\r", xml=True).replace("\n", " ").replace("\r", "\\x0D")
            lines.append(f"{line}{f['severity']}: {message} [{f['code']}]")
        # The parser reads a carriage return written as a reference as one.
        got = (result.text or "").replace("\r", "\\x0D").split("\n")
        expect(f"junit text of {path!r}", got, lines + [""])
        counts = []
        if end["verdict"] == "unreadable":
            counts.append("unreadable")
        for n, one in ((end["errors"], "error"), (end["warnings"], "warning")):
            if n:
                counts.append(f"{n} {one}" + ("s" if n != 1 else ""))
        expect(f"junit message of {path!r}", result.message, ", ".join(counts))


COMMAND = re.compile(rb"^::(error|warning|notice) ([^:]*)::(.*)$")


def unescape(text, property_value):
    table = {b"%25": b"%", b"%0D": b"\r", b"%0A": b"\n"}
    if property_value:
        table.update({b"%3A": b":", b"%2C": b","})
    return re.sub(rb"%(25|0D|0A|3A|2C)", lambda m: table.get(m.group(0), m.group(0)), text)


KIND = {"error": "error", "warning": "warning", "info": "notice"}
FOLD = re.compile(rb"^and (\d+) more findings? in this file; see the step summary$")
REST = re.compile(rb"^and (\d+) more findings? in (\d+) more files?; see the step summary$")


def check_github(out, inputs, label):
    annotations = []
    for line in out.split(b"\n")[:-1]:
        m = COMMAND.match(line)
        if m is None:
            fail(f"github {label}: not a workflow command: {line[:200]!r}")
            return
        props = {}
        for part in m.group(2).split(b","):
            key, _, value = part.partition(b"=")
            props[key.decode()] = unescape(value, True)
        annotations.append((m.group(1).decode(), props, unescape(m.group(3), False)))
    order = {"error": 0, "warning": 1, "notice": 2}
    if [order[a[0]] for a in annotations] != sorted(order[a[0]] for a in annotations):
        fail(f"github {label}: the annotations are not the most severe first")
    for kind in ("error", "warning", "notice"):
        mine = [a for a in annotations if a[0] == kind]
        if len(mine) > 10:
            fail(f"github {label}: {len(mine)} {kind} annotations")
        wanted = [(path, f) for path, findings, _ in inputs for f in findings
                  if KIND[f["severity"]] == kind]
        single = [a for a in mine if a[1].get("title") != b"korrin-check"]
        for (_, props, message), (path, f) in zip(single, wanted):
            expect(f"github {label} file", props.get("file"), path)
            expect(f"github {label} title", props.get("title"), f["code"].encode())
            text = bare_message(f)
            if f["offset"] is not None:
                text += f" (offset {f['offset']})".encode()
            expect(f"github {label} message", message, text)
        shown = len(single)
        per_file = {}
        for path, f in wanted:
            per_file[path] = per_file.get(path, 0) + 1
        shown_in = {}
        for path, _ in wanted[:shown]:
            shown_in[path] = shown_in.get(path, 0) + 1
        folded = {}
        rest = None
        for _, props, message in mine:
            if props.get("title") != b"korrin-check":
                continue
            fold, more = FOLD.match(message), REST.match(message)
            if fold and "file" in props:
                folded[props["file"]] = int(fold.group(1))
            elif more and "file" not in props:
                rest = (int(more.group(1)), int(more.group(2)))
            else:
                fail(f"github {label}: a fold of the wrong form: {message!r}")
        # Every finding is shown, or counted in its file's fold or in the
        # last fold, exactly once.
        for path, count in folded.items():
            expect(f"github {label} fold of {path!r}", count,
                   per_file.get(path, 0) - shown_in.get(path, 0))
        unfolded = [p for p in per_file if p not in shown_in]
        wanted_rest = (sum(per_file[p] for p in unfolded), len(unfolded)) if unfolded else None
        expect(f"github {label} {kind} folds", sorted(folded),
               sorted(p for p in shown_in if per_file[p] > shown_in[p]))
        expect(f"github {label} last {kind} fold", rest, wanted_rest)
        # As many one by one as leave room for the folds.
        if len(wanted) > shown:
            paths = {p for p, _ in wanted[:shown + 1]}
            one_more = shown + 1 + sum(1 for p in paths if per_file[p] > sum(
                1 for q, _ in wanted[:shown + 1] if q == p))
            one_more += any(p not in paths for p, _ in wanted)
            if one_more <= 10:
                fail(f"github {label}: {shown} {kind} annotations one by one, room for more")
    return annotations


def cell_text(element):
    """A cell's text as the page shows it, a <br> as a line end."""
    text = element.text or ""
    for child in element:
        if child.tag.endswith("br"):
            text += "\n"
        else:
            text += cell_text(child)
        text += child.tail or ""
    return text


def summary_tables(markdown):
    rendered = subprocess.run(["cmark-gfm", "--unsafe", "-e", "table"], input=markdown,
                              capture_output=True, check=True).stdout
    doc = html5lib.parse(rendered.decode("utf-8"), namespaceHTMLElements=False)
    tables = []
    for table in doc.iter("table"):
        tables.append([[cell_text(c) for c in row if c.tag in ("td", "th")]
                       for row in table.iter("tr")])
    return tables


def summary_pages(markdown):
    """The summary's links from the table's code cells, and the text after
    each anchor up to the next, by the anchor's name."""
    rendered = subprocess.run(["cmark-gfm", "--unsafe", "-e", "table"], input=markdown,
                              capture_output=True, check=True).stdout
    doc = html5lib.parse(rendered.decode("utf-8"), namespaceHTMLElements=False)
    links = []
    for table in list(doc.iter("table"))[1:]:
        for row in list(table.iter("tr"))[1:]:
            cells = [c for c in row if c.tag == "td"]
            link = cells[1].find("a")
            links.append((cell_text(cells[1]), None if link is None else link.get("href")))
    pages = {}
    name = None
    for element in doc.iter():
        if element.tag == "a" and element.get("name"):
            name = element.get("name")
            pages[name] = ""
        elif name is not None and element.tag == "p":
            pages[name] += cell_text(element) + "\n"
    return links, pages


def check_summary_pages(summary, meanings):
    """Each code of the table links to its page, which follows the table
    once and opens with the code's meaning as --list-codes gives it."""
    links, pages = summary_pages(summary)
    shown = {code for code, _ in links}
    for code, href in links:
        expect(f"github summary: the link of {code}", href,
               "#korrin-" + code.replace(".", "-").replace("_", "-"))
    expect("github summary: the pages' anchors", sorted(pages),
           sorted("korrin-" + c.replace(".", "-").replace("_", "-") for c in shown))
    for code in shown:
        page = pages.get("korrin-" + code.replace(".", "-").replace("_", "-"), "")
        if not page.startswith(code + " (") or meanings[code] not in page.split("\n")[0]:
            fail(f"github summary: the page of {code} begins {page[:120]!r}")


def check_summary(summary, before, inputs):
    if not summary.startswith(before):
        fail("github summary: what the file held before is gone")
        return
    tables = summary_tables(summary[len(before):])
    if len(tables) != 2:
        fail(f"github summary: {len(tables)} tables")
        return
    verdicts = [end["verdict"] for _, _, end in inputs]
    expect("github summary counts", tables[0],
           [["inputs", "clean", "warnings", "errors", "unreadable"],
            [str(len(inputs))] + [str(verdicts.count(v))
                                  for v in ("clean", "warnings", "errors", "unreadable")]])
    rows = [[visible(path, "\n"), f["code"], f["severity"],
             "" if f["offset"] is None else str(f["offset"]), visible(bare_message(f), "\n")]
            for path, findings, _ in inputs for f in findings if f["severity"] != "info"]
    expect("github summary rows", tables[1], [["path", "code", "severity", "offset", "message"]] + rows)


def check_summary_cut(check, scratch):
    """A run whose table would pass 1 MiB: the summary stops short of it and
    says how many rows it left out."""
    folder = os.path.join(scratch, "many")
    os.makedirs(folder)
    for i in range(6000):
        open(os.path.join(folder, f"{i:05d}-" + "n" * 150 + ".opus"), "w").close()
    summary = os.path.join(scratch, "cut.md")
    r = run(check, ["-f", "github", "-r", "many"], scratch, {"GITHUB_STEP_SUMMARY": summary})
    expect("the cut run's status", r.returncode, 2)
    with open(summary, "rb") as f:
        text = f.read()
    if len(text) > 1024 * 1024:
        fail(f"github summary of {len(text)} bytes, over 1 MiB")
    tables = summary_tables(text)
    shown = len(tables[1]) - 1
    m = re.search(rb"\n(\d+) more rows were left out: a step's summary holds at most 1 MiB.\n", text)
    if m is None or shown + int(m.group(1)) != 6000 or shown < 1000:
        fail(f"github summary cut: {shown} rows shown, left out: {m and m.group(1)}")
    if len(r.stdout.split(b"\n")) - 1 != 10:
        fail("the cut run does not write 10 error annotations")


def ogg_page(flags, granule, serial, sequence, body):
    page = bytearray(b"OggS" + bytes([0, flags]) +
                     struct.pack("<qII", granule, serial, sequence) + b"\0\0\0\0" +
                     bytes([1, len(body)]) + body)
    seal(page)
    return bytes(page)


def check_many_findings(check, scratch):
    """An input of 5999 holes (a byte of junk before each page): JUnit holds
    the first 256 KiB of its lines and counts the rest, GitHub folds all but
    nine, GitLab gives each its own fingerprint and CSV a row."""
    pages = [ogg_page(2, 0, 7, 0, b"x")]
    pages += [b"!" + ogg_page(4 if i == 5999 else 0, i, 7, i, b"y") for i in range(1, 6000)]
    with open(os.path.join(scratch, "holes.ogg"), "wb") as f:
        f.write(b"".join(pages))
    holes = 5999
    xml = junitparser.JUnitXml.fromstring(run(check, ["-f", "junit", "holes.ogg"], scratch).stdout)
    text = list(list(xml)[0])[0].result[0].text
    lines = text.split("\n")[:-1]
    m = re.fullmatch(r"and (\d+) more findings", lines[-1])
    if m is None or len(lines) - 1 + int(m.group(1)) != holes:
        fail(f"junit: {len(lines) - 1} lines and {lines[-1]!r} for {holes} findings")
    if not 256 * 1024 <= len("\n".join(lines[:-1])) + 1 < 256 * 1024 + 200:
        fail(f"junit: {len(text)} characters of findings, not the first 256 KiB")
    github = run(check, ["-f", "github", "holes.ogg"], scratch).stdout.split(b"\n")[:-1]
    expect("github annotations of the holes", len(github), 10)
    expect("github fold of the holes", github[-1],
           b"::warning file=holes.ogg,title=korrin-check::and 5990 more findings in this file; "
           b"see the step summary")
    issues = json.loads(run(check, ["-f", "gitlab", "holes.ogg"], scratch).stdout)
    expect("gitlab fingerprints of the holes", len({i["fingerprint"] for i in issues}), holes)
    rows = list(csv.reader(io.StringIO(run(check, ["-f", "csv", "holes.ogg"], scratch)
                                       .stdout.decode(), newline="")))
    expect("csv rows of the holes", len(rows), holes + 1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", required=True)
    parser.add_argument("data")
    opts = parser.parse_args()
    check = os.path.abspath(opts.check)
    scratch = tempfile.mkdtemp(prefix="korrin-ci-forms-")
    listed = subprocess.run([check, "--list-codes", "-f", "jsonl"], capture_output=True,
                            check=True).stdout.decode("utf-8").splitlines()
    meanings = {r["code"]: r["meaning"] for r in map(json.loads, listed)}
    try:
        inputs = os.path.join(scratch, "in")
        os.makedirs(os.path.join(inputs, b"a folder".decode()))
        names = []
        for name in sorted(os.listdir(opts.data)):
            if os.path.isfile(os.path.join(opts.data, name)):
                shutil.copyfile(os.path.join(opts.data, name), os.path.join(inputs, name))
                names.append(name.encode())
        for i, hostile in enumerate(HOSTILE):
            source = HOSTILE_SOURCES[i % len(HOSTILE_SOURCES)]
            for k, other in enumerate(HOSTILE_SOURCES):
                target = hostile if other == source else b"%d-" % k + hostile
                shutil.copyfile(os.path.join(opts.data, other), os.path.join(inputs.encode(), target))
                names.append(target)
        names += [b"missing.opus", b"a folder"]
        for threshold in ([], ["-S", "info"], ["-S", "error"]):
            label = " ".join(threshold) or "default"
            args = threshold + ["-j", "4"] + [os.fsdecode(n) for n in names]
            reference = run(check, ["-f", "jsonl"] + args, inputs)
            records = [json.loads(l) for l in reference.stdout.decode("utf-8").splitlines()]
            ins = inputs_of(records)
            outputs = {}
            for form in ("csv", "gitlab", "junit", "github"):
                outputs[form] = run(check, ["-f", form] + args, inputs)
                expect(f"-f {form} {label}: status", outputs[form].returncode, reference.returncode)
                expect(f"-f {form} {label}: standard error", outputs[form].stderr, b"")
            check_csv(outputs["csv"].stdout, ins)
            again = run(check, ["-f", "gitlab"] + threshold + ["-j", "1"] +
                        [os.fsdecode(n) for n in names], inputs)
            check_gitlab(outputs["gitlab"].stdout, ins, again.stdout)
            check_junit(outputs["junit"].stdout, ins, scratch)
            check_github(outputs["github"].stdout, ins, label)
            summary = os.path.join(scratch, "summary.md")
            before = b"## An earlier step's summary\n\n"
            with open(summary, "wb") as f:
                f.write(before)
            with_summary = run(check, ["-f", "github"] + args, inputs,
                               {"GITHUB_STEP_SUMMARY": summary})
            expect(f"github {label}: the annotations with a summary", with_summary.stdout,
                   outputs["github"].stdout)
            with open(summary, "rb") as f:
                text = f.read()
            check_summary(text, before, ins)
            check_summary_pages(text[len(before):], meanings)
        check_summary_cut(check, scratch)
        check_many_findings(check, scratch)
    finally:
        shutil.rmtree(scratch)
    for f in failures[:50]:
        print(f)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
