#!/bin/sh
# Writes the tavrel(1) man page from the tool's own help: the top-level help, then one section per
# command with that command's help, so a command added to the tool is covered without edits here.
# Usage: gen_man.sh TAVREL OUTPUT
set -eu
tool="$1"; out="$2"
version=$("$tool" --version | sed 's/^tavrel //')
# Commands: the lines under "Subcommands:" of the top-level help, name first.
commands=$("$tool" --help | awk '/^Subcommands:/ {on = 1; next} on && NF {print $1}')
# Text for roff: backslashes doubled, a leading dot or quote guarded.
roff() { sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"; }
{
  echo ".TH TAVREL 1 \"\" \"tavrel $version\" \"User Commands\""
  echo ".SH NAME"
  printf '%s\n' 'tavrel \- decode and encode CUVA dynamic metadata, run frames through the HDR library, and read, write and measure the metadata of video clips'
  echo ".SH SYNOPSIS"
  echo ".B tavrel"
  printf '%s\n' '\fICOMMAND\fR [\fIOPTIONS\fR] [\fIINPUT\fR]'
  echo ".br"
  echo ".B tavrel"
  printf '%s\n' '\fB\-\-help\fR | \fB\-\-version\fR'
  echo ".SH DESCRIPTION"
  echo ".nf"
  "$tool" --help | roff
  echo ".fi"
  echo ".SH COMMANDS"
  for c in $commands; do
    echo ".SS $c"
    echo ".nf"
    "$tool" "$c" --help | roff
    echo ".fi"
  done
  echo ".SH EXIT STATUS"
  echo ".TP"
  echo ".B 0"
  echo "Success."
  echo ".TP"
  echo ".B 1"
  echo "The work failed: bad or unreadable input, a frame the library refused, a failed write."
  echo ".TP"
  echo ".B 2"
  echo "Usage error: an unknown command or option, or an option value outside its range."
  echo ".PP"
  echo "Every error is one line on standard error naming the file or option concerned."
} >"$out"
