#!/bin/sh
# Rewrites the CODES section of man/korrin-check.1 from the program's own
# list (korrin-check --list-codes -f jsonl), so the manual names every code
# with its severity, origin and meaning exactly as the program does.
# Usage: scripts/man_codes.sh BUILD_FOLDER/korrin-check
set -eu
cd "$(dirname "$0")/.."
check=${1:?usage: scripts/man_codes.sh PATH_TO_KORRIN_CHECK}
page=man/korrin-check.1
codes=$(mktemp)
trap 'rm -f "$codes" "$codes.page"' EXIT
"$check" --list-codes -f jsonl | jq -r '".TP\n.B \(.code | gsub("-"; "\\-"))\n\(.severity), \(.origin): \(.meaning | gsub("\\\\"; "\\e") | gsub("-"; "\\-") | gsub("^[.\u0027]"; "\\&"))"' >"$codes"
awk -v codes="$codes" '
  /^\.\\" codes begin/ { print; while ((getline line < codes) > 0) print line; skip = 1; next }
  /^\.\\" codes end/ { skip = 0 }
  !skip { print }
' "$page" >"$codes.page"
cat "$codes.page" >"$page"
