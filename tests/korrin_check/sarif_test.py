#!/usr/bin/env python3
"""korrin-check's SARIF logs against the SARIF 2.1.0 schema (the OASIS file,
validated with python3-jsonschema's validator of the schema's own draft) and
against GitHub code scanning's documented requirements for uploaded SARIF,
one by one:
  - version "2.1.0" and at most 20 runs; the tool's driver has a name;
  - every rule has an id (unique), shortDescription.text,
    fullDescription.text, help.text, and defaultConfiguration.level of note,
    warning or error; at most 25,000 rules;
  - every result has a ruleId (and the rule at its ruleIndex has that id), a
    message.text, from 1 to 1,000 locations, each a physicalLocation with an
    artifactLocation.uri (relative to the folder checked for a relative
    path) and a region with startLine of 1 or more; partialFingerprints with
    string values; at most 25,000 results per run;
  - the log, gzip-compressed, is under 10 MB.
And the fingerprints: the same for a file renamed, all new when one byte of
it changes, made as the manual says (checked with Python's own SHA-256);
executionSuccessful false exactly when the exit status is 3 or 4.

Usage: sarif_test.py --check BIN --schema FILE DATA_FOLDER CORPUS_FOLDER
Exits 0 when every check holds, 1 otherwise."""

import argparse
import gzip
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

import jsonschema

failures = []
LEVELS = {"none", "note", "warning", "error"}


def fail(label, what):
    failures.append(f"{label}: {what}")


def run(check, args, cwd=None, stdin=None):
    return subprocess.run([check, "-j", "2", "-f", "sarif"] + args, cwd=cwd, stdin=stdin,
                          capture_output=True)


def log_of(label, result):
    try:
        return json.loads(result.stdout.decode("utf-8"))
    except (UnicodeDecodeError, json.JSONDecodeError) as e:
        fail(label, f"the log does not parse: {e}")
        return None


def text_of(obj, key):
    value = obj.get(key) if isinstance(obj, dict) else None
    return value.get("text") if isinstance(value, dict) else None


def check_github(label, log, raw, relative):
    if log.get("version") != "2.1.0":
        fail(label, "version is not 2.1.0")
    runs = log.get("runs")
    if not isinstance(runs, list) or not 1 <= len(runs) <= 20:
        fail(label, "not 1 to 20 runs")
        return
    if len(gzip.compress(raw)) >= 10 * 1000 * 1000:
        fail(label, "the log is 10 MB or more compressed")
    for run_ in runs:
        driver = run_.get("tool", {}).get("driver", {})
        if not driver.get("name"):
            fail(label, "the driver has no name")
        rules = driver.get("rules", [])
        if len(rules) > 25000:
            fail(label, "more than 25,000 rules")
        ids = [r.get("id") for r in rules]
        if len(set(ids)) != len(ids) or not all(ids):
            fail(label, "rule ids missing or not unique")
        for r in rules:
            for part in ("shortDescription", "fullDescription", "help"):
                if not text_of(r, part):
                    fail(label, f"rule {r.get('id')} has no {part}.text")
            if not r.get("help", {}).get("markdown"):
                fail(label, f"rule {r.get('id')} has no help.markdown")
            if r.get("defaultConfiguration", {}).get("level") not in LEVELS:
                fail(label, f"rule {r.get('id')} has no defaultConfiguration.level")
        results = run_.get("results")
        if not isinstance(results, list) or len(results) > 25000:
            fail(label, "results missing or more than 25,000")
            continue
        fingerprints = set()
        for res in results:
            rule_id = res.get("ruleId")
            index = res.get("ruleIndex")
            if not rule_id or not isinstance(index, int) or ids[index] != rule_id:
                fail(label, f"result {rule_id}: no ruleId, or its ruleIndex names another rule")
            if res.get("level") not in LEVELS or not text_of(res, "message"):
                fail(label, f"result {rule_id}: no level or message.text")
            locations = res.get("locations")
            if not isinstance(locations, list) or not 1 <= len(locations) <= 1000:
                fail(label, f"result {rule_id}: not 1 to 1,000 locations")
                continue
            for loc in locations:
                physical = loc.get("physicalLocation", {})
                uri = physical.get("artifactLocation", {}).get("uri")
                if not uri:
                    fail(label, f"result {rule_id}: no artifactLocation.uri")
                elif relative and (uri.startswith("/") or ":" in uri.split("/")[0]):
                    fail(label, f"result {rule_id}: uri {uri} is not relative")
                line = physical.get("region", {}).get("startLine")
                if not isinstance(line, int) or line < 1:
                    fail(label, f"result {rule_id}: no region.startLine")
            prints = res.get("partialFingerprints")
            if not isinstance(prints, dict) or not prints or not all(
                    isinstance(v, str) and v for v in prints.values()):
                fail(label, f"result {rule_id}: no partialFingerprints")
            else:
                key = (uri, tuple(sorted(prints.items())))
                if key in fingerprints:
                    fail(label, f"result {rule_id}: a fingerprint shared with another result")
                fingerprints.add(key)


def validate(label, result, validator, relative=True):
    log = log_of(label, result)
    if log is None:
        return None
    for error in list(validator.iter_errors(log))[:5]:
        fail(label, f"schema: {error.message} at {list(error.absolute_path)}")
    check_github(label, log, result.stdout, relative)
    return log


def fingerprints(log):
    return [next(iter(r.get("partialFingerprints", {}).values()), None)
            for r in log["runs"][0]["results"]]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", required=True)
    parser.add_argument("--schema", required=True)
    parser.add_argument("data")
    parser.add_argument("corpus")
    opts = parser.parse_args()
    check = os.path.abspath(opts.check)
    with open(opts.schema, encoding="utf-8") as f:
        schema = json.load(f)
    validator_class = jsonschema.validators.validator_for(schema)
    if validator_class is not jsonschema.Draft4Validator:
        fail("schema", "the schema is not draft-04, as the OASIS file is")
    validator_class.check_schema(schema)
    validator = validator_class(schema)

    data = os.path.abspath(opts.data)
    corpus = os.path.abspath(opts.corpus)
    parent = os.path.dirname(data)
    # Every test file and the fuzz corpus, with every finding, as a tree
    # from the folder above (relative URIs), and warnings only.
    for label, args in (("tests/data -S info", ["-r", "-S", "info", "data"]),
                        ("tests/data", ["-r", "data"])):
        validate(label, run(check, args, cwd=parent), validator)
    validate("fuzz corpus -S info", run(check, ["-r", "-S", "info", corpus]), validator,
             relative=False)
    with open(os.path.join(data, "damaged-bitflip.opus"), "rb") as f:
        validate("standard input", run(check, ["-"], stdin=f), validator)

    with tempfile.TemporaryDirectory() as scratch:
        # executionSuccessful: false exactly for exit statuses 3 and 4.
        shutil.copy(os.path.join(data, "damaged-bitflip.opus"), os.path.join(scratch, "a.opus"))
        for label, args, status in (("a damaged file", ["a.opus"], 1),
                                    ("a missing file", ["a.opus", "missing.opus"], 3),
                                    ("an empty folder walked", ["-r", "empty"], 3)):
            os.makedirs(os.path.join(scratch, "empty"), exist_ok=True)
            r = run(check, args, cwd=scratch)
            if r.returncode != status:
                fail(label, f"exit status {r.returncode}, not {status}")
            log = validate(label, r, validator)
            if log is not None:
                success = log["runs"][0]["invocations"][0]["executionSuccessful"]
                if success != (status not in (3, 4)):
                    fail(label, f"executionSuccessful is {success} with exit status {status}")

        # Fingerprints: a rename keeps them, a changed byte changes them all.
        first = log_of("a.opus", run(check, ["a.opus"], cwd=scratch))
        os.makedirs(os.path.join(scratch, "moved"))
        os.rename(os.path.join(scratch, "a.opus"), os.path.join(scratch, "moved", "b.opus"))
        moved = log_of("moved/b.opus", run(check, ["moved/b.opus"], cwd=scratch))
        with open(os.path.join(scratch, "moved", "b.opus"), "r+b") as f:
            f.seek(-1, os.SEEK_END)
            last = f.read(1)
            f.seek(-1, os.SEEK_END)
            f.write(bytes([last[0] ^ 0x01]))
        changed = log_of("a byte changed", run(check, ["moved/b.opus"], cwd=scratch))
        walked = log_of("moved/ walked", run(check, ["-r", "moved"], cwd=scratch))
        if first and moved and changed and walked:
            if not fingerprints(first) or fingerprints(first) != fingerprints(moved):
                fail("rename", "the fingerprints differ after a rename")
            if fingerprints(walked) != fingerprints(changed):
                fail("walk", "a file found by a walk has other fingerprints than one named")
            if set(fingerprints(first)) & set(fingerprints(changed)):
                fail("one byte changed", "some fingerprints stayed")
            # As documented: SHA-256 of "korrin-v1", the content's SHA-256,
            # the code, the offset, the stream and the occurrence.
            with open(os.path.join(data, "damaged-bitflip.opus"), "rb") as f:
                content = hashlib.sha256(f.read()).hexdigest()
            res = first["runs"][0]["results"][0]
            offset = res["locations"][0]["physicalLocation"]["region"].get("byteOffset", -1)
            key = f"korrin-v1\nsha256 {content}\n{res['ruleId']}\n{offset}\n0\n0"
            expected = hashlib.sha256(key.encode()).hexdigest()
            if res.get("partialFingerprints", {}).get("korrinFinding/v1") != expected:
                fail("fingerprint", f"{res.get('partialFingerprints')} is not {expected}")

    for f in failures:
        print(f)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
