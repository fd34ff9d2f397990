#!/usr/bin/env bash
# The service's manual page, written by hand, against the program: groff finds nothing to
# warn about, man renders it, and it describes every option of --help and has a section
# for every admin command.
#   check_service_man_page.sh PAGE EXECUTABLE
set -uo pipefail
page=$1 exe=$2
status=0
fail() { echo "$*"; status=1; }

warnings=$(groff -man -ww -z "$page" 2>&1)
[ -z "$warnings" ] || fail "groff -man -ww warns: $warnings"
rendered=$(MANWIDTH=200 man -l "$page" 2>&1) || fail "man -l failed: $rendered"
for option in $("$exe" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  grep -q -- "$option" <<<"$rendered" || fail "option $option of --help is not in the page"
done
commands=$("$exe" admin --help | sed -n '/^Commands:/,/^$/s/^  \([a-z]*\) .*/\1/p')
[ -n "$commands" ] || fail "admin --help lists no commands"
for command in $commands; do
  grep -q "^\.SS $command\b" "$page" || fail "no section for admin $command"
  "$exe" admin "$command" --help >/dev/null || fail "admin $command --help failed"
done
[ "$status" = 0 ] && echo "manual page of tallyforge-results complete ($(wc -w <<<"$commands") admin commands)"
exit "$status"
