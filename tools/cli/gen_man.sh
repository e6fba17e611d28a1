#!/bin/sh
# Writes the tavrel(1) man page from the tool's own help: the top-level help, then one section per
# command with that command's help, so a command added to the tool is covered without edits here.
# Before the commands it explains the figures the views print and points at the frame format's
# documentation and example frames, installed with the tool under DOCDIR.
# Usage: gen_man.sh TAVREL OUTPUT [DOCDIR]
set -eu
tool="$1"; out="$2"; docdir="${3:-share/doc/tavrel-tool/examples}"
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
  cat <<MAN
.SH FRAME FORMAT
Commands that run frames read the tool's frame format: a JSON object, a JSON array or JSON Lines
of frames, each naming its content, screen, calibration, static metadata and CUVA payload (as hex
or as syntax elements). Its documentation, and example frames of every content kind, are
installed with the tool in
.I $docdir
under the installation prefix (/usr for the Debian package tavrel-tool, /usr/local by default):
\\fBREADME.md\\fR, and \\fBcuva-pq-1000.json\\fR, \\fBcuva-hlg-600.json\\fR, \\fBhdr10-600.json\\fR,
\\fBhlg-1000.json\\fR, \\fBsdr.json\\fR, \\fBcuva-pq-sequence.jsonl\\fR. A video file (raw HEVC,
MP4/MOV, Matroska/WebM, MPEG-TS) may be given wherever frames are read: its frames are those
\\fBtavrel extract\\fR writes.
.SH FIGURES
\\fBstats\\fR, \\fBplot\\fR, \\fBcompare\\fR and \\fBreport\\fR speak of three peaks, in nits:
.TP
.B contentPeakNits
The content's own peak: \\fBmaximum_maxrgb\\fR of the frame's CUVA metadata; without metadata the
decoder takes, MaxCLL of the static metadata; without that, the mastering display peak as the
engine reads it (\\fBmaxMasteringLum\\fR, 4000 nits when it lies outside 1000..10000).
\\fBcontentPeakFrom\\fR says which.
.TP
.B sourcePeakNits
The input the curve is built to take to the screen peak. For the CUVA curve it is the engine's own
estimate of the content peak (\\fBmaxSourcePq\\fR): a mix of the metadata's maximum, average and
variance, never below the screen peak nor 100 nits and otherwise never above the mastering peak, so it can
lie far below the content peak. For the knee curve of HDR10 and HLG it is the node (PQ 25/32,
about 1310 nits) from which the tables give the screen peak.
.TP
.B screenPeakNits
The screen peak the engine uses: the frame's, clamped to 203..4000 nits for CUVA content and to
203..1200 nits for HDR10 and HLG.
.TP
.B compression
Content peak divided by screen peak: how much brighter the content is than the screen.
.TP
.B clips, clipsAboveNits
A frame clips when the curve's output at the content peak lies above the screen peak by more than
0.1 %: content from \\fBclipsAboveNits\\fR (where the curve passes the screen peak) up to the
content peak then lands on the panel's maximum. A curve that takes the content peak exactly to
the screen peak, to float rounding, does not clip.
.TP
.B clippedPixelShare
For a video file, the share of each picture's pixels that the screen clips, measured on the
pictures by the render pass (as \\fBtavrel render --stats\\fR); \\fB--no-pictures\\fR leaves it out.
.TP
.B outNitsAt..., gainAt...
The curve's output in nits, and the luma gain the register block's tables give (1.0 = unity), at
the source peak, the content peak, the metadata's average, 100 and 203 nits.
.TP
.B curveMode
How the CUVA curve is evaluated: 0 the base curve alone; 1 a line, the two area spline pieces,
then the upper part (the high-area spline pieces, then the base curve or a straight tail); 2 a
line up to a level, then the upper part; 3 a line and the area pieces, then the base curve
(always so for HDR10 and HLG); 4 a line, then the base curve; 5 the upper part everywhere.
.TP
.B differences (compare)
Differences of gain tables are in gain units, the tables' steps of 1/1024, with their share of
unity gain and the entry's input in nits; entries above 10,000 nits are left out.
MAN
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
