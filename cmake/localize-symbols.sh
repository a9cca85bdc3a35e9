#!/bin/sh
# Makes a static library of one relocatable object in which the only strong global symbols are
# the ones named: the objects are linked into one (so that their references to each other are
# resolved), then every other strong global definition is made local. Weak definitions (inline
# functions and template instances that any other object may also carry) stay as they are.
#   localize-symbols.sh LD OBJCOPY NM AR ARCHIVE KEEP_SYMBOLS(comma-separated) OBJECT...
set -eu
ld=$1 objcopy=$2 nm=$3 ar=$4 archive=$5 keep=$6
shift 6
merged="$archive.merged.o"
list="$archive.localize"
"$ld" -r -o "$merged" "$@"
"$nm" -g --defined-only "$merged" | awk -v keep=",$keep," \
    '$2 ~ /^[TDBRG]$/ && index(keep, "," $3 ",") == 0 { print $3 }' >"$list"
"$objcopy" --localize-symbols="$list" "$merged"
rm -f "$archive" "$list"
"$ar" qcs "$archive" "$merged"
rm -f "$merged"
