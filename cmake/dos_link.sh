#!/bin/sh
# Links one DOS program: dos_link.sh BCC OUT.COM OUT.MAP OBJECT... with bcc for the
# small model, the linker map on OUT.MAP. machine/dos/streams.c takes the place of
# the C library's streams, and in scrshow machine/dos/one_block.c that of its malloc:
# ld86 names each library member whose symbol they define again, and those lines
# alone are left out of its messages. A program that still links a member of the
# library's own (the map's modules stdio and printf, or malloc beside one_block)
# would mix the two, and fails to build.
bcc=$1 out=$2 map=$3
shift 3
"$bcc" -Md -0 -x -X-M -o "$out" "$@" > "$map" 2> "$map.err"
status=$?
grep -v 'redefined in file .*/libdos\.a(' "$map.err" >&2
rm -f "$map.err"
if [ "$status" -ne 0 ]; then
    exit "$status"
fi
if grep -qE '^ +(stdio|printf) ' "$map" ||
    { grep -qE '^ +one_block ' "$map" && grep -qE '^ +malloc ' "$map"; }; then
    echo "$out: links the C library's own beside what takes its place" >&2
    rm -f "$out"
    exit 1
fi
