#!/usr/bin/env bash
# Rejects the code bcc makes for a local structure passed by value: it reserves the
# argument's room on the stack, then loses its address (`mov ax,sp` straight
# followed by another load of AX) and copies the structure to address 4 instead,
# so that the callee reads whatever the stack held. Structures go by address.
#
#   check_struct_copies.sh BCC SOURCE_DIR FILE.c...
set -euo pipefail
bcc=$1
source_dir=$2
shift 2
assembly=$(mktemp)
trap 'rm -f "$assembly"' EXIT
status=0
for source in "$@"; do
  "$bcc" -ansi -Md -0 -O -I"$source_dir" -S "$source_dir/$source" -o "$assembly"
  if grep -v '^!' "$assembly" | awk 'prev ~ /^mov\tax,sp$/ && /^mov\tax,/ { found = 1 } { prev = $0 }
                                     END { exit !found }'; then
    echo "$source: a structure passed by value, which bcc copies to the wrong place"
    status=1
  fi
done
exit $status
