#!/bin/sh
# Rewrites the CODES section of man/korrin-check.1 from the program's own
# list (korrin-check --list-codes -f jsonl), so the manual names every code
# with its severity, origin, whether korrin-fix repairs it, and meaning
# exactly as the program does, and each extended code with its rule.
# Usage: scripts/man_codes.sh BUILD_FOLDER/korrin-check
set -eu
cd "$(dirname "$0")/.."
check=${1:?usage: scripts/man_codes.sh PATH_TO_KORRIN_CHECK}
page=man/korrin-check.1
codes=$(mktemp)
trap 'rm -f "$codes" "$codes.page"' EXIT
# An extended code gains a line with the rule it holds a file to.
"$check" --list-codes -f jsonl | jq -r 'def roff: gsub("\\\\"; "\\e") | gsub("-"; "\\-") | gsub("^(?<c>[.\u0027])"; "\\&\(.c)");
  ".TP\n.B \(.code | gsub("-"; "\\-"))\n\(.severity), \(.origin), korrin\\-fix \(.repair): \(.meaning | roff)"
  + (if .rule then "\n.br\nRule (\(.reference | roff)): \(.rule | roff)" else "" end)' >"$codes"
awk -v codes="$codes" '
  /^\.\\" codes begin/ { print; while ((getline line < codes) > 0) print line; skip = 1; next }
  /^\.\\" codes end/ { skip = 0 }
  !skip { print }
' "$page" >"$codes.page"
cat "$codes.page" >"$page"
