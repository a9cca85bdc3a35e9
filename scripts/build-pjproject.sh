#!/usr/bin/env bash
# Builds pjproject 2.17 once into a cache outside the work tree and prints the installed prefix:
#   scripts/build-pjproject.sh [release|asan]
# The source comes from $KW_PJPROJECT_ARCHIVE, else ../shared/deps/pjproject-2.17.tar.gz beside
# the project, else the release archive of pjproject's public repository (downloaded). Whatever
# the source, the commit id the archive carries must be the 2.17 release's, or it is refused.
# The cache is ${XDG_CACHE_HOME:-~/.cache}/kwcodecs/pjproject-2.17-<variant>-<key>, keyed by the
# version, the configure line, the flags, the compiled limits and the compiler;
# pjproject-2.17-<variant> links to the newest build of a variant (CMake looks there when KW_PJPROJECT_PREFIX is not given).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

version=2.17
release_commit=5a457451fa2712ba18e12b01738e8ff3af2b26fd
download_url="https://github.com/pjsip/pjproject/archive/refs/tags/${version}.tar.gz"
variant=${1:-release}

fail() {
    echo "build-pjproject: $*" >&2
    exit 1
}

# A small static build: null audio device, no video, no TLS or SRTP, none of the third-party
# codecs and libraries the project does not use. pjmedia's G.711 stays (the programs offer it),
# and of pjmedia-codec's own codecs iLBC and G.722: iLBC's dynamic payload type meets the qelm
# codecs' numbers in SDP, and G.722 is the usual wideband codec a SIP peer offers beside them.
configure_args=(--disable-shared --disable-sound --disable-video --disable-ssl --disable-libsrtp
    --disable-upnp --disable-pjsua2 --disable-libuuid --disable-speex-codec --disable-speex-aec
    --disable-gsm-codec --disable-g7221-codec --disable-l16-codec --disable-opencore-amr
    --disable-silk --disable-opus --disable-bcg729 --disable-lyra --disable-libyuv
    --disable-libwebrtc --disable-sdl --disable-ffmpeg --disable-v4l2 --disable-openh264
    --disable-vpx)
# release: NDEBUG, so that pjproject's argument checks return their status as in any release
# build instead of aborting. asan: the checks abort (no NDEBUG) and the library is instrumented,
# so that the sanitizer build of the project fails on any call of ours that reaches one.
case $variant in
release) cflags="-O2 -g -fPIC -DNDEBUG" ldflags="" ;;
asan) cflags="-O1 -g -fPIC -fno-omit-frame-pointer -fsanitize=address" ldflags="-fsanitize=address" ;;
*) fail "unknown variant '$variant' (release or asan)" ;;
esac

# pjproject's compiled limits, raised for the gateway: pjsua's default of 4 calls would let one
# gateway carry 2 (each carried call is two pjsua calls). 128 pjsua calls use 129 of the
# conference bridge's 254 ports and about 260 sockets, well inside select()'s 1024.
config_site='#define PJSUA_MAX_CALLS 128
#define PJ_IOQUEUE_MAX_HANDLES 1024'

cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/kwcodecs"
key=$(printf '%s\n' "$version" "$release_commit" "${configure_args[*]}" "$cflags" "$ldflags" \
    "$config_site" "$(cc --version | head -n 1)" | sha256sum | cut -c1-12)
build_dir="$cache_root/pjproject-$version-$variant-$key"
prefix="$build_dir/prefix"
link="$cache_root/pjproject-$version-$variant"

# The commit id a gzipped tar archive made by git carries, or nothing.
archive_commit() {
    gzip -dc "$1" 2>/dev/null | git get-tar-commit-id 2>/dev/null || true
}

# Checks an archive's commit id against the release's; prints nothing, fails with the reason.
check_archive() {
    local archive=$1 commit
    [ -r "$archive" ] || fail "$archive: cannot read the pjproject archive"
    commit=$(archive_commit "$archive")
    [ -n "$commit" ] || fail "$archive: not a git archive of pjproject (no commit id in it); refusing it"
    [ "$commit" = "$release_commit" ] ||
        fail "$archive: carries commit $commit, not pjproject $version's $release_commit; refusing it"
}

mkdir -p "$cache_root"
exec 9>"$cache_root/pjproject.lock"
flock 9
if [ -f "$build_dir/complete" ]; then
    ln -sfn "$(basename "$build_dir")" "$link"
    echo "$prefix"
    exit 0
fi

work=$(mktemp -d "$cache_root/build-XXXXXX")
trap 'rm -rf "$work"' EXIT
if [ -n "${KW_PJPROJECT_ARCHIVE:-}" ]; then
    archive=$KW_PJPROJECT_ARCHIVE
elif [ -f "$top/../shared/deps/pjproject-$version.tar.gz" ]; then
    archive="$top/../shared/deps/pjproject-$version.tar.gz"
else
    archive="$work/pjproject-$version.tar.gz"
    echo "build-pjproject: downloading $download_url" >&2
    curl -fsSL --retry 3 -o "$archive" "$download_url" || fail "cannot download $download_url"
fi
check_archive "$archive"

rm -rf "$build_dir"
echo "build-pjproject: building pjproject $version ($variant) into $build_dir" >&2
tar -xzf "$archive" -C "$work"
source_dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'pjproject*' | head -n 1)
[ -n "$source_dir" ] || fail "$archive: no pjproject folder in it"
printf '%s\n' "$config_site" >"$source_dir/pjlib/include/pj/config_site.h"
log="$work/build.log"
(
    cd "$source_dir"
    ./configure --prefix="$prefix" "${configure_args[@]}" CFLAGS="$cflags" LDFLAGS="$ldflags"
    make dep
    make -j"$(nproc)" lib
    make install
) >"$log" 2>&1 || {
    tail -n 40 "$log" >&2
    fail "building pjproject failed (the log's end is above)"
}
touch "$build_dir/complete"
ln -sfn "$(basename "$build_dir")" "$link"
echo "$prefix"
