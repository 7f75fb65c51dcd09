#!/usr/bin/env bash
# Checks the Debian package and the install tree of a build.
#
#   tests/package/check.sh BUILD
#
# BUILD is a configured and built build directory.  The script makes the
# .deb with cpack (into a scratch folder, not into BUILD), unpacks it,
# checks its control fields, runs both packaged programs on a small sample,
# lints the packaged manual pages, and checks what `cmake --install` puts
# under a DESTDIR.  It exits non-zero with a message on the first failure.
#
# Needs: cmake and cpack, dpkg-deb, dpkg-shlibdeps (dpkg-dev), file, groff
# (groff-base); man (man-db) is used when present.

set -u
export LC_ALL=C

fail() {
  printf 'package check FAILED: %s\n' "$*" >&2
  exit 1
}

# Print a log file to stderr, indented, then fail.
fail_with_log() {
  local log=$1
  shift
  if [[ -s $log ]]; then
    sed 's/^/    /' "$log" >&2
  fi
  fail "$@"
}

need() {
  command -v "$1" >/dev/null 2>&1 || fail "'$1' not found (install package $2)"
}

[[ $# -eq 1 ]] || { echo "usage: $0 BUILD_DIRECTORY" >&2; exit 2; }
build=$(cd "$1" 2>/dev/null && pwd) || fail "no build directory '$1'"
[[ -f $build/CPackConfig.cmake ]] ||
  fail "no CPackConfig.cmake in $build: configure the build with cmake first"

need cmake cmake
need cpack cmake
need dpkg-deb dpkg
need dpkg-shlibdeps dpkg-dev
need file file
need groff groff-base
need tbl groff-base

scratch=$(mktemp -d "${TMPDIR:-/tmp}/eolpkg.XXXXXX") || fail "mktemp failed"
trap 'rm -rf "$scratch"' EXIT

name=eolconvert
maintainer='KALVERON SOFTWARE <maintainers@kalveron.invalid>'
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' \
  "$build/CPackConfig.cmake")
[[ -n $version ]] || fail "no CPACK_PACKAGE_VERSION in $build/CPackConfig.cmake"

# ------------------------------------------------------------ the package --

echo "-- building the package with cpack"
mkdir "$scratch/pkg"
(cd "$build" && cpack -G DEB --config CPackConfig.cmake -B "$scratch/pkg") \
  >"$scratch/cpack.log" 2>&1 ||
  fail_with_log "$scratch/cpack.log" "cpack -G DEB failed"

shopt -s nullglob
debs=("$scratch"/pkg/*.deb)
shopt -u nullglob
[[ ${#debs[@]} -eq 1 ]] ||
  fail_with_log "$scratch/cpack.log" "expected one .deb, cpack made ${#debs[@]}"
deb=${debs[0]}
echo "-- made $(basename "$deb")"

arch=$(dpkg --print-architecture 2>/dev/null || true)
if [[ -n $arch && $(basename "$deb") != "${name}_${version}_${arch}.deb" ]]
then
  fail "file name $(basename "$deb") is not ${name}_${version}_${arch}.deb"
fi

field() {
  dpkg-deb -f "$deb" "$1" 2>/dev/null
}

[[ $(field Package) == "$name" ]] ||
  fail "Package is '$(field Package)', not '$name'"
[[ $(field Version) == "$version" ]] ||
  fail "Version is '$(field Version)', not '$version'"
[[ $(field Maintainer) == "$maintainer" ]] ||
  fail "Maintainer is '$(field Maintainer)', not '$maintainer'"
[[ -n $(field Depends) ]] || fail "Depends is empty (shlibdeps did not run?)"
[[ $(field Section) == utils ]] ||
  fail "Section is '$(field Section)', not 'utils'"
[[ -n $(field Description) ]] || fail "Description is empty"
echo "-- control fields: $name $version, Depends: $(field Depends)"

root=$scratch/root
mkdir "$root"
dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x failed on $deb"

for f in usr/bin/eolwiden usr/bin/eolnarrow; do
  [[ -f $root/$f && -x $root/$f ]] || fail "the package has no executable /$f"
done
for f in usr/share/man/man1/eolwiden.1 usr/share/man/man1/eolnarrow.1 \
         usr/share/doc/$name/README.md; do
  [[ -f $root/$f ]] || fail "the package has no /$f"
done

# --------------------------------------------------- the packaged programs --

# run PROGRAM INPUT-BYTES EXPECTED-BYTES: both byte strings are printf formats.
# shellcheck disable=SC2059
run() {
  local prog=$1 input=$2 expected=$3
  local dir=$scratch/run-$prog
  mkdir "$dir"
  printf "$input" >"$dir/source"
  printf "$expected" >"$dir/expected"
  local status=0
  (cd "$dir" && timeout 30 "$root/usr/bin/$prog" source destination \
    </dev/null >"$dir/stdout" 2>"$dir/stderr") || status=$?
  [[ $status -ne 124 ]] ||
    fail "packaged $prog did not finish within 30 seconds with standard" \
      "input from /dev/null"
  [[ $status -eq 0 ]] ||
    fail_with_log "$dir/stdout" "packaged $prog exited with status $status"
  [[ ! -s $dir/stderr ]] ||
    fail_with_log "$dir/stderr" "packaged $prog wrote to standard error"
  [[ -f $dir/destination ]] || fail "packaged $prog made no destination"
  if ! cmp "$dir/expected" "$dir/destination"; then
    echo "    expected: $(od -An -c "$dir/expected")" >&2
    echo "    got:      $(od -An -c "$dir/destination")" >&2
    fail "packaged $prog converted '$input' wrongly"
  fi
  echo "-- packaged $prog converts correctly"
}

run eolwiden  'a\rb\r'                'a\r\nb\r\n'
run eolnarrow 'a\r\nb\r\n\032 junk'   'a\rb\r'

# ------------------------------------------------------ the manual pages --

for page in "$root"/usr/share/man/man1/eolwiden.1 \
            "$root"/usr/share/man/man1/eolnarrow.1; do
  base=$(basename "$page")
  # As given, and through tbl as man(1) runs it.
  for cmd in "groff -ww -z -man" "groff -t -ww -z -man"; do
    read -r -a words <<<"$cmd"
    out=$("${words[@]}" "$page" 2>&1) || fail "$cmd $base failed: $out"
    [[ -z $out ]] || fail "$cmd $base warns: $out"
  done
  if command -v man >/dev/null 2>&1; then
    err=$(MANWIDTH=80 man -l "$page" 2>&1 >/dev/null) ||
      fail "man -l $base failed: $err"
    [[ -z $err ]] || fail "man -l $base warns: $err"
  fi
done
if command -v man >/dev/null 2>&1; then
  echo "-- manual pages lint clean and render with man -l"
else
  echo "-- manual pages lint clean (man not found: rendering not tried)"
fi

# ------------------------------------------------------ cmake --install --

dest=$scratch/destdir
DESTDIR=$dest cmake --install "$build" --prefix /usr/local \
  >"$scratch/install.log" 2>&1 ||
  fail_with_log "$scratch/install.log" "cmake --install failed"
for f in bin/eolwiden bin/eolnarrow; do
  [[ -f $dest/usr/local/$f && -x $dest/usr/local/$f ]] ||
    fail "cmake --install put no executable /usr/local/$f"
done
for f in share/man/man1/eolwiden.1 share/man/man1/eolnarrow.1 \
         share/doc/$name/README.md; do
  [[ -f $dest/usr/local/$f ]] || fail "cmake --install put no /usr/local/$f"
done
echo "-- cmake --install puts the expected files under the prefix"

echo "package check passed"
