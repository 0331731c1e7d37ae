#!/usr/bin/env bash
# Builds mtools for WebAssembly from Debian's source of the version installed on the
# host (apt-get source unpacks it with Debian's patches), so that disks made in the
# browser are the host's byte for byte.
#
#   web/build_mtools.sh VERSION WORK_DIR OUT_DIR
#
# Writes OUT_DIR/mtools.js and OUT_DIR/mtools.wasm: one module, made anew for each
# run (mformat or mcopy, as "mtools -c TOOL ARGS..."), which calls callMain once with
# its files in the module's memory file system. Logs stay in WORK_DIR.
set -euo pipefail
version=$1 work=$2 out=$3
export NODE_PATH=/usr/share/nodejs  # Debian's emcc finds acorn only through it
rm -rf "$work"
mkdir -p "$work" "$out"
cd "$work"
apt-get source --only-source "mtools=$version" >source.log 2>&1 ||
  { cat source.log >&2; exit 1; }
cd mtools-*/
emconfigure ./configure --host=wasm32 --disable-floppyd --without-x >../configure.log 2>&1 ||
  { tail -20 ../configure.log >&2; exit 1; }
emmake make mtools >../make.log 2>&1 || { tail -20 ../make.log >&2; exit 1; }
# The objects linked again as a module for the page and Node: its files in memory,
# its environment set before it starts, its exit a status rather than the end of
# the process.
emcc ./*.o -O2 -o "$out/mtools.js" -sMODULARIZE -sEXPORT_NAME=Mtools \
  -sEXPORTED_RUNTIME_METHODS=FS,ENV,callMain -sFORCE_FILESYSTEM -sINVOKE_RUN=0 \
  -sEXIT_RUNTIME=1 -sENVIRONMENT=web,worker,node >../link.log 2>&1 ||
  { cat ../link.log >&2; exit 1; }
