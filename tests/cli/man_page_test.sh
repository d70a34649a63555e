#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# man_page_test.sh VELORIN-CLI PAGE.1 [OTHER.1...]: the command line's manual
# page, as man shows it, holds every option --help lists, and its synopsis
# every usage form (none of them spilt into the description); every page given
# renders without groff warnings.
set -euo pipefail
cli=$1
page=$2
fail=0
bad() { echo "man page: $*" >&2; fail=1; }

render() { LC_ALL=C.UTF-8 MANWIDTH=200 MANPAGER=cat man -l "$1"; }
# The lines of one section of the rendered page, blanks squeezed.
section() { awk -v want="$2" '/^[A-Z]/ { inside = ($0 == want); next } inside' <<<"$1" | tr -s ' ' | sed 's/^ //'; }

help=$("$cli" --help)
text=$(render "$page")
[ -n "$text" ] || bad "$page renders to nothing"

for o in $(grep -Eo -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
  grep -q -- "$o" <<<"$text" || bad "$page lacks $o"
done

synopsis=$(section "$text" SYNOPSIS)
description=$(section "$text" DESCRIPTION)
forms=$(sed -En 's/^(Usage:| +or:) +//p' <<<"$help" | tr -s ' ')
[ "$(wc -l <<<"$forms")" -ge 3 ] || bad "--help shows no usage forms"
while IFS= read -r form; do
  grep -qxF -- "$form" <<<"$synopsis" || bad "the synopsis lacks '$form'"
  grep -qF -- "${form#velorin-cli }" <<<"$description" && bad "the description holds the usage '$form'"
done <<<"$forms"
grep -Eq '(^| )or:' <<<"$description" && bad "the description holds a usage line: $(grep -E '(^| )or:' <<<"$description")"

for p in "${@:2}"; do
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$p" 2>&1 >/dev/null || true)
  [ -z "$warnings" ] || bad "$p: $warnings"
done
exit $fail
