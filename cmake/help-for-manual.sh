#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Stands in for a program when help2man asks it for --help and --version:
# runs the program named in VOLTRACE_HELP_PROGRAM with the same arguments and
# passes its answer on, with the usage block in the form help2man takes for
# the page's SYNOPSIS. The programs list their forms under a "Usage:" line,
# one per line, a wrapped form's rest indented further:
#
#   Usage:
#     voltrace-cli measure --profile FILE [--address ADDR]
#                          [--fast-reads]
#     voltrace-cli discover
#
# which becomes "Usage: voltrace-cli measure --profile FILE [--address ADDR]
# [--fast-reads]" and "  or:  voltrace-cli discover". An option that follows
# an indented line of text directly (voltrace-cli's "--profile FILE" below
# the line that says what measure does) gets an empty line before it, where
# help2man starts an option's entry. A first line that only repeats the
# version, as voltrace-cli's help starts, is left out: the page names the
# version already. Every word passes unchanged, so the page cannot say other
# than the program does.
set -eu
program=${VOLTRACE_HELP_PROGRAM:?the program to run}
out=$("$program" "$@")
if [ "$*" != "--help" ]; then
  printf '%s\n' "$out"
  exit 0
fi
printf '%s\n' "$out" | awk -v version="$("$program" --version | head -n 1)" '
    NR == 1 && $0 == version { skip_blank = 1; next }
    skip_blank && $0 == "" { skip_blank = 0; next }
    { skip_blank = 0 }
    $0 == "Usage:" && !done { in_usage = 1; done = 1; next }
    in_usage && $0 == "" { if (form != "") print form; in_usage = 0; print; next }
    in_usage {
        indent = match($0, /[^ ]/) - 1
        text = substr($0, indent + 1)
        if (form == "") { form = "Usage: " text; first_indent = indent }
        else if (indent > first_indent) form = form " " text
        else { print form; form = "  or:  " text }
        next
    }
    {
        indent = match($0, /[^ ]/) - 1
        if ($0 ~ /^ +-/ && previous != "" && previous_indent > 0 &&
            previous_indent <= indent && previous !~ /^ *-/)
            print ""
        previous = $0
        previous_indent = match($0, /[^ ]/) - 1
        print
    }
    END { if (in_usage && form != "") print form }
'
