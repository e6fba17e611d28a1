#!/bin/sh
# Writes the bash completion of tavrel from the tool's own help: the commands of the top-level
# help and, per command, the options its help lists.
# Usage: gen_completion.sh TAVREL OUTPUT
set -eu
tool="$1"; out="$2"
commands=$("$tool" --help | awk '/^Subcommands:/ {on = 1; next} on && NF {print $1}')
{
  echo "# bash completion for tavrel"
  echo "_tavrel() {"
  echo "    local cur=\${COMP_WORDS[COMP_CWORD]} cmd=\${COMP_WORDS[1]} opts"
  echo "    if [ \"\$COMP_CWORD\" -eq 1 ]; then"
  echo "        COMPREPLY=(\$(compgen -W \"$(echo $commands) --help --version\" -- \"\$cur\"))"
  echo "        return"
  echo "    fi"
  echo "    case \$cmd in"
  for c in $commands; do
    # Option lines of the help start with "-x,--long" or "--long" in the first column.
    opts=$("$tool" "$c" --help | awk '$1 ~ /^-/ {print $1}' | tr ',' '\n' | sort -u |
           tr '\n' ' ' | sed 's/ $//')
    echo "        $c) opts=\"$opts\" ;;"
  done
  echo "        *) opts=\"\" ;;"
  echo "    esac"
  echo "    if [[ \$cur == -* ]]; then"
  echo "        COMPREPLY=(\$(compgen -W \"\$opts\" -- \"\$cur\"))"
  echo "    else"
  echo "        COMPREPLY=(\$(compgen -f -- \"\$cur\"))"
  echo "    fi"
  echo "}"
  echo "complete -o filenames -F _tavrel tavrel"
} >"$out"
