#!/usr/bin/env bash
# The pjproject set-up refuses an archive that is not the 2.17 release: one made by git from
# another commit, and a file that is no git archive at all. Each is refused with a message that
# names the archive, and nothing is built or cached.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# An archive of another commit, made as a release archive is made.
repo=$scratch/repo
mkdir -p "$repo/pjproject-2.17"
echo "not pjproject" >"$repo/pjproject-2.17/README"
git -C "$repo" init -q
git -C "$repo" add .
git -C "$repo" -c user.name=t -c user.email=t@example.invalid commit -qm other
other_commit=$(git -C "$repo" rev-parse HEAD)
git -C "$repo" archive --format=tar.gz -o "$scratch/other.tar.gz" HEAD
head -c 4096 /dev/urandom | gzip >"$scratch/noise.tar.gz"

expect_refusal() {
    local archive=$1 wanted=$2 output
    if output=$(XDG_CACHE_HOME=$scratch/cache KW_PJPROJECT_ARCHIVE=$archive \
        "$top/scripts/build-pjproject.sh" release 2>&1); then
        echo "FAIL: $archive was accepted" >&2
        exit 1
    fi
    if ! grep -qF -- "$wanted" <<<"$output" || ! grep -qF -- "$archive" <<<"$output"; then
        echo "FAIL: unexpected message for $archive: $output" >&2
        exit 1
    fi
    if compgen -G "$scratch/cache/kwcodecs/pjproject-2.17-*" >/dev/null; then
        echo "FAIL: a build was cached from $archive" >&2
        exit 1
    fi
}

expect_refusal "$scratch/other.tar.gz" "carries commit $other_commit, not pjproject 2.17's"
expect_refusal "$scratch/noise.tar.gz" "not a git archive of pjproject"
expect_refusal "$scratch/missing.tar.gz" "cannot read the pjproject archive"
echo "wrong archives refused"
