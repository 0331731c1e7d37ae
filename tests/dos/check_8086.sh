#!/usr/bin/env bash
# Rejects any instruction in a .COM file's code that an 8086 does not have: the
# 80186's PUSH immediate, PUSHA/POPA, BOUND, IMUL by an immediate, INS/OUTS,
# ENTER/LEAVE and shifts or rotates by an immediate count (opcodes 0x60-0x6F, 0xC0,
# 0xC1, 0xC8, 0xC9), and every 0x0F two-byte opcode of the 80286 on. An 8086 runs
# most of them as other instructions, and so does DOSBox-X with cputype=8086.
#
#   check_8086.sh PROGRAM.COM PROGRAM.MAP
#
# The linker map gives the size of the initialised data (__edata), which follows the
# code in the file, so that only the code is disassembled, and the address of every
# routine, where the disassembly starts afresh: bytes that are not instructions (the
# start-up code's version string) would otherwise throw it out of step.
set -euo pipefail
com=$1
map=$2
data=$(awk '$2 == "__edata" { print $4 }' "$map")
if [ -z "$data" ]; then
  echo "$map: no __edata" >&2
  exit 2
fi
size=$(stat -c %s "$com")
code=$((size - 0x$data))
if [ "$code" -le 0 ]; then
  echo "$com: no code before the data" >&2
  exit 2
fi
origin=$((0x100))
sync=()
# __segoff names the operand inside one of the start-up code's instructions, which
# the start-up code patches; it is no place to start.
for address in $(awk '$3 == "0" && $5 ~ /^[Rr]/ && $2 != "__segoff" { print $4 }' "$map" | sort -u); do
  sync+=(-s "0x$address")
done
code_file=$(mktemp)
trap 'rm -f "$code_file"' EXIT
head -c "$code" "$com" > "$code_file"

# A switch becomes `cmp al,N`, `ja`, then `jmp [cs:bx+TABLE]` with its N + 1 case
# addresses right after: the table is skipped (-k) and each
# case address is a place to start afresh (ndisasm takes the skip at its address).
# A table at 0x8000 or above is shown as a negative displacement.
skips=()
while read -r sign table bound; do
  [ -n "$table" ] || continue
  table=$((table))
  if [ "$sign" = "-" ]; then
    table=$((0x10000 - table))
  fi
  entries=$((bound + 1))
  for ((i = 0; i < entries; i++)); do
    word=$(od -An -tu2 -j $((table - origin + 2 * i)) -N 2 "$code_file" | tr -d ' ')
    sync+=(-s "$word")
  done
  skips+=(-k "$table,$((2 * entries))")
done < <(ndisasm -b 16 -o $origin "${sync[@]}" "$code_file" | awk '
  $3 == "cmp" && $4 ~ /^al,0x/ { bound = substr($4, 4) }
  $3 == "jmp" && $4 ~ /^\[cs:bx[-+]0x/ {
    table = $4
    sign = substr(table, 7, 1)
    sub(/^\[cs:bx[-+]/, "", table)
    sub(/\]$/, "", table)
    print sign, table, bound
  }')

bad=$(ndisasm -b 16 -o $origin "${sync[@]}" "${skips[@]}" "$code_file" | awk '
  {
    hex = toupper($2)
    # Segment overrides, LOCK and REP prefixes come before the opcode.
    while (hex ~ /^(26|2E|36|3E|F0|F2|F3)/ && length(hex) > 2) hex = substr(hex, 3)
    op = substr(hex, 1, 2)
    if (op ~ /^6[0-9A-F]$/ || op == "C0" || op == "C1" || op == "C8" || op == "C9" || op == "0F")
      print
  }')
if [ -n "$bad" ]; then
  echo "$com: instructions an 8086 does not have:" >&2
  echo "$bad" >&2
  exit 1
fi
echo "$com: $code bytes of code, 8086 instructions only"
