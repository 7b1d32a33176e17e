#!/usr/bin/env bash
# Fetches another Pd from Debian into a folder of the build, beside this system's Pd (nothing is
# installed over it), and prints the command that runs it, for TRENZEL_PD_COMMAND:
#   scripts/fetch-pd.sh unpack SUITE DIR   puredata-core of SUITE (bookworm-backports, say), fetched
#                                          with apt-get download and unpacked with dpkg-deb -x into
#                                          DIR/root; it runs on this system's libraries
#   scripts/fetch-pd.sh root SUITE DIR     a minimal root of SUITE (sid, say) with its puredata-core,
#                                          made by debootstrap in DIR/root; it runs through the root's
#                                          own loader and libraries
# DIR/version holds the Debian version of the Pd fetched. In unpack mode, a SUITE without a
# puredata-core ends the script with status 3. A folder already made is used again: in unpack mode
# while SUITE offers the same version, in root mode until the folder is removed (rm -rf DIR, for the
# newest Pd of SUITE). TRENZEL_DEBIAN_MIRROR names the mirror (default: the one this system's apt
# takes its Debian packages from).
#   TRENZEL_PD_COMMAND="$(scripts/fetch-pd.sh unpack bookworm-backports build-pd/bookworm-backports)" \
#     build/tests/pd_tests
set -euo pipefail

usage() {
  echo "usage: scripts/fetch-pd.sh unpack|root SUITE DIR" >&2
  exit 2
}
[ $# -eq 3 ] || usage
mode=$1 suite=$2
mkdir -p "$3"
dir=$(cd "$3" && pwd)
arch=$(dpkg --print-architecture)
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

# This system's Debian mirror, from its apt sources.
mirror() {
  if [ -n "${TRENZEL_DEBIAN_MIRROR:-}" ]; then
    echo "$TRENZEL_DEBIAN_MIRROR"
    return
  fi
  local uri
  uri=$(apt-get indextargets --format '$(REPO_URI) $(LABEL)' 2>/dev/null |
    awk '$2 == "Debian" && !found++ { print $1 }')
  echo "${uri:-http://deb.debian.org/debian/}"
}

# apt-get or apt-cache with lists of their own in DIR/apt, for SUITE alone and this architecture
# alone, beside this system's own lists and status, which they neither read nor change. Backports
# and sid have Release files that expire within days, so their dates are not checked (a mirror that
# stands still, or a clock ahead of it, would stop them otherwise).
private_apt() {
  local tool=$1
  shift
  "$tool" -o Dir::Etc::SourceList="$dir/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null \
    -o Dir::State::Lists="$dir/apt/lists" -o Dir::Cache="$dir/apt/cache" \
    -o Dir::State::Status=/dev/null -o APT::Architectures::="$arch" \
    -o Acquire::Check-Valid-Until=false -o APT::Sandbox::User=root "$@"
}

unpack() {
  mkdir -p "$dir/apt/lists/partial" "$dir/apt/cache/archives/partial"
  echo "deb [signed-by=$keyring] $(mirror) $suite main" >"$dir/apt/sources.list"
  private_apt apt-get update -qq >&2
  local version
  version=$(private_apt apt-cache show --no-all-versions puredata-core | sed -n 's/^Version: //p')
  [ -n "$version" ] || { echo "fetch-pd: $suite has no puredata-core" >&2; exit 3; }
  if [ "$(cat "$dir/version" 2>/dev/null)" != "$version" ]; then
    rm -rf "$dir/root" "$dir/deb" "$dir/version"
    mkdir -p "$dir/deb"
    (cd "$dir/deb" && private_apt apt-get download -qq "puredata-core=$version" >&2)
    dpkg-deb -x "$dir"/deb/puredata-core_*.deb "$dir/root"
    echo "$version" >"$dir/version"
  fi
  echo "$dir/root/usr/lib/puredata/bin/pd"
}

root() {
  local r=$dir/root
  if [ ! -f "$dir/version" ]; then
    # debootstrap mounts /proc and /sys inside the root while it installs: in a mount namespace of
    # its own they vanish with it, even if it stops half-way, so that no later rm -rf of the root
    # can reach this system's /proc or /sys through them. Nothing else is ever mounted there.
    [ ! -e "$r" ] || rm -rf --one-file-system "$r"
    echo "fetch-pd: debootstrap --variant=minbase --include=puredata-core $suite into $r" >&2
    unshare --mount --propagation private -- debootstrap --variant=minbase --include=puredata-core \
      --keyring="$keyring" "$suite" "$r" "$(mirror)" >"$dir/debootstrap.log" 2>&1 ||
      { tail -n 20 "$dir/debootstrap.log" >&2; exit 1; }
    dpkg-query --admindir="$r/var/lib/dpkg" -W -f='${Version}' puredata-core >"$dir/version"
  fi
  local libs=$r/lib/x86_64-linux-gnu:$r/usr/lib/x86_64-linux-gnu
  echo "$r/lib64/ld-linux-x86-64.so.2 --library-path $libs $r/usr/lib/puredata/bin/pd"
}

case "$mode" in
  unpack) unpack ;;
  root)
    [ "$arch" = amd64 ] || { echo "fetch-pd: root mode runs on amd64 only" >&2; exit 1; }
    root
    ;;
  *) usage ;;
esac
