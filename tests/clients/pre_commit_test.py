#!/usr/bin/env python3
"""The repository's pre-commit hook, run by pre-commit itself (try-repo on
this repository: its .pre-commit-hooks.yaml as committed, with any change
to it not yet committed) in a scratch git repository, on the korrin-check
being tested: clean .opus, .oga and .spx files and a text file pass; a
damaged file named .OGG fails the hook, which names it. pre-commit's home
and cache lie in the scratch folder; nothing is fetched.

Usage: pre_commit_test.py --source-dir DIR --bin-dir DIR   (DIR holding korrin-check)
Exits 0 when the hook passes and fails as it should, 1 otherwise, 77 when
pre-commit or git is not installed (.ci/run installs them and fails on
that skip)."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

CLEAN = {"clean.opus": "opus-stereo-48k-gstreamer.opus",
         "song.oga": "flac-in-ogg-flac-cli.oga",
         "voice.spx": "speex-speexenc-cli.spx"}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--bin-dir", required=True)
    args = parser.parse_args()
    for tool in ("pre-commit", "git"):
        if shutil.which(tool) is None:
            print(f"{tool} is not installed (.ci/run installs it): skipped")
            return 77
    source = os.path.abspath(args.source_dir)
    # The source tree may belong to another user (CI's unprivileged runs).
    trusting = dict(os.environ, GIT_CONFIG_COUNT="1", GIT_CONFIG_KEY_0="safe.directory",
                    GIT_CONFIG_VALUE_0="*")
    inside = subprocess.run(["git", "-C", source, "rev-parse", "--is-inside-work-tree"],
                            capture_output=True, text=True, env=trusting)
    if inside.stdout.strip() != "true":
        print(f"{source} is not a git checkout, which try-repo needs: skipped")
        return 77
    scratch = tempfile.mkdtemp(prefix="korrin-pre-commit-")
    try:
        env = dict(os.environ, HOME=os.path.join(scratch, "home"),
                   PRE_COMMIT_HOME=os.path.join(scratch, "cache"),
                   XDG_CACHE_HOME=os.path.join(scratch, "cache"),
                   GIT_CONFIG_GLOBAL=os.path.join(scratch, "gitconfig"),
                   PATH=os.path.abspath(args.bin_dir) + ":" + os.environ["PATH"])
        os.makedirs(env["HOME"])
        # The source tree may belong to another user (CI's unprivileged runs).
        with open(env["GIT_CONFIG_GLOBAL"], "w", encoding="utf-8") as f:
            f.write("[safe]\n\tdirectory = *\n")
        repo = os.path.join(scratch, "repo")
        os.makedirs(repo)

        def run(*words):
            return subprocess.run(list(words), cwd=repo, env=env, capture_output=True,
                                  text=True, timeout=120)

        run("git", "init", "-q", ".")
        data = os.path.join(source, "tests", "data")
        for name, origin in CLEAN.items():
            shutil.copyfile(os.path.join(data, origin), os.path.join(repo, name))
        with open(os.path.join(repo, "notes.txt"), "w", encoding="utf-8") as f:
            f.write("not an Ogg file: the hook leaves it alone\n")
        run("git", "add", "-A")
        failures = []
        hook = ("pre-commit", "try-repo", source, "korrin-check", "--all-files")
        passed = run(*hook)
        if passed.returncode != 0 or "korrin-check" not in passed.stdout or \
                "Passed" not in passed.stdout:
            failures.append("the clean files did not pass:\n" + passed.stdout + passed.stderr)
        shutil.copyfile(os.path.join(data, "damaged-drop-page.opus"),
                        os.path.join(repo, "BAD.OGG"))
        run("git", "add", "BAD.OGG")
        failed = run(*hook)
        if failed.returncode != 1 or "Failed" not in failed.stdout:
            failures.append("the damaged file did not fail the hook:\n" + failed.stdout +
                            failed.stderr)
        if "BAD.OGG:46689: warning: " not in failed.stdout:
            failures.append("the hook's output does not name the damaged file:\n" + failed.stdout)
        for name in list(CLEAN) + ["notes.txt"]:
            if name + ":" in failed.stdout:
                failures.append(f"the hook's output names {name}:\n" + failed.stdout)
        for f in failures:
            print(f)
        print(f"pre-commit's korrin-check hook: {len(failures)} failures")
        return 1 if failures else 0
    finally:
        shutil.rmtree(scratch)


if __name__ == "__main__":
    sys.exit(main())
