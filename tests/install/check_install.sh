#!/usr/bin/env bash
# Installs a built tree ($1, default build) into a scratch prefix and checks what a user gets:
# the programs, a C program built with pkg-config (shared and --static) and one built with
# find_package(kwcodec), each run once, and a pjmedia program over the plug-in built both ways
# with the static pjproject the tree was built against.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(find "$prefix" -name kwcodec.pc -printf '%h\n' | head -n 1)
libdir=${libdir%/pkgconfig}
for program in kwenc kwdec kwcodec-test; do
  [ -x "$prefix/bin/$program" ] || { echo "install check: $program missing" >&2; exit 1; }
done
[ ! -e "$prefix/bin/test" ] || { echo "install check: a program named test was installed" >&2; exit 1; }

# The pjproject the tree was built against, for the plug-in's consumers.
pjproject_prefix=$(sed -n 's/^KW_PJPROJECT_PREFIX:PATH=//p' "$build/CMakeCache.txt")
pjproject_pc=${pjproject_prefix:+$pjproject_prefix/lib/pkgconfig}
export PKG_CONFIG_PATH=$libdir/pkgconfig${pjproject_pc:+:$pjproject_pc}${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}
# shellcheck disable=SC2046
cc -Wall -Wextra -Werror -o "$scratch/consumer_pc" "$here/consumer.c" $(pkg-config --cflags --libs kwcodec) -lm
LD_LIBRARY_PATH=$libdir "$scratch/consumer_pc"
# shellcheck disable=SC2046
cc -Wall -Wextra -Werror -o "$scratch/consumer_pc_static" "$here/consumer.c" \
  $(pkg-config --cflags kwcodec) "$libdir/libkwcodec.a" $(pkg-config --libs --static kwcodec | sed 's/-lkwcodec//') -lm
"$scratch/consumer_pc_static"

# shellcheck disable=SC2046
cc -Wall -Wextra -Werror -o "$scratch/qelm_consumer_pc" "$here/qelm_consumer.c" \
  $(pkg-config --cflags --static --libs kwqelm)
LD_LIBRARY_PATH=$libdir "$scratch/qelm_consumer_pc" >/dev/null

# find_package, with pkg-config's search path left as a user's shell has it.
env -u PKG_CONFIG_PATH cmake -S "$here" -B "$scratch/consumer-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/consumer-build" >/dev/null
"$scratch/consumer-build/consumer_shared"
"$scratch/consumer-build/consumer_static"
"$scratch/consumer-build/qelm_consumer" >/dev/null
echo "install check: passed"
