#!/usr/bin/env bash
# man_page_test.sh SEMHOST MANPAGE
#
# The manual page says what the program does: every command of `semhost --help` has its section,
# every option a command's --help lists is described in that section and nothing else is, the page
# carries the version --version prints, and groff formats it without a warning.
set -uo pipefail

semhost="$1"
page="$2"
fail=0
complain()
{
    echo "FAIL: $*"
    fail=1
}

[[ -f "$page" ]] || { echo "FAIL: no manual page $page"; exit 1; }

# The options of a section: the tags of its .TP entries, as the page writes them (\-\-name), --help
# left out.
page_options()
{
    awk -v heading="$1" '
        /^\.S[HS] / { inside = index($0, heading) == 1 ; next }
        inside && previous == ".TP" { line = $0; while (match(line, /\\-\\-[a-z]([a-z]|\\-)*/)) {
                                          option = substr(line, RSTART, RLENGTH); gsub(/\\/, "", option)
                                          print option; line = substr(line, RSTART + RLENGTH) } }
        { previous = $0 }' "$page" | grep -vx -- '--help' | sort -u
}

# The options a command's help lists, --help itself left out.
help_options()
{
    sed -n 's/^  \(-[a-z],\)\{0,1\}\(--[a-z][a-z-]*\).*/\2/p' | grep -vx -- '--help' | sort -u
}

compare()
{
    local what="$1" from_help="$2" from_page="$3"
    local option
    for option in $(comm -23 <(echo "$from_help") <(echo "$from_page")); do
        complain "$what: $option is not in the manual page"
    done
    for option in $(comm -13 <(echo "$from_help") <(echo "$from_page")); do
        complain "$what: the manual page describes $option, which the program does not take"
    done
}

top_help="$("$semhost" --help)" || complain "semhost --help failed"
commands="$(sed -n '/^Subcommands:/,$ s/^  \([a-z][a-z-]*\) .*/\1/p' <<<"$top_help")"
[[ -n "$commands" ]] || complain "semhost --help lists no commands"
for command in $commands; do
    grep -q "^\.SS \"semhost $command " "$page" || { complain "no section for semhost $command"; continue; }
    if [[ "$command" == validate ]]; then
        # The battery parses its own arguments; its usage line in the top help names them.
        from_help="$(grep '^  validate ' <<<"$top_help" | grep -o -- '--[a-z][a-z-]*' | sort -u)"
    else
        from_help="$("$semhost" "$command" --help | help_options)"
    fi
    compare "semhost $command" "$from_help" "$(page_options ".SS \"semhost $command ")"
done
compare "semhost" "$(help_options <<<"$top_help")" "$(page_options ".SH OPTIONS")"

version="$("$semhost" --version)"
grep -q "^\.TH SEMHOST 1 .*\"$version\"" "$page" || complain "the page's title line does not carry '$version'"

warnings="$(groff -man -Tutf8 -ww -z "$page" 2>&1)"
[[ -z "$warnings" ]] || complain "groff warns: $warnings"

[[ $fail -eq 0 ]] && echo "ok: the manual page describes every command and option of $version"
exit $fail
