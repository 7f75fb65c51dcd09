#!/usr/bin/env bash
# Checks the Debian package and the install tree of a build.
#
#   tests/package/check.sh BUILD
#
# BUILD is a configured and built build directory.  The script makes the
# .deb with cpack (into a scratch folder, not into BUILD), unpacks it,
# checks its control fields and documents, runs lintian on it, runs both
# packaged programs on a small sample, checks the packaged manual pages
# (compression, lint, apropos), and checks what `cmake --install` puts
# under a DESTDIR.  Then it builds the same sources twice more without the
# tests and with GoogleTest hidden from CMake, in two scratch folders, and
# checks that the two packages are the same bytes.  It exits non-zero with
# a message on the first failure.
#
# Needs: cmake, cpack and ninja, dpkg-deb, dpkg-shlibdeps and
# dpkg-parsechangelog (dpkg-dev), lintian, file, gzip, readelf (binutils),
# groff (groff-base); man and mandb (man-db) are used when present.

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
need ninja ninja-build
need dpkg-deb dpkg
need dpkg-shlibdeps dpkg-dev
need dpkg-parsechangelog dpkg-dev
need lintian lintian
need file file
need gzip gzip
need readelf binutils
need groff groff-base
need tbl groff-base

scratch=$(mktemp -d "${TMPDIR:-/tmp}/eolpkg.XXXXXX") || fail "mktemp failed"
trap 'rm -rf "$scratch"' EXIT

name=eolconvert
maintainer='KALVERON SOFTWARE <maintainers@kalveron.invalid>'
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' \
  "$build/CPackConfig.cmake")
[[ -n $version ]] || fail "no CPACK_PACKAGE_VERSION in $build/CPackConfig.cmake"
source=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
[[ -f $source/CMakeLists.txt ]] || fail "no sources of $build found ('$source')"
changelog=$source/packaging/changelog
epoch=$(dpkg-parsechangelog -l "$changelog" -STimestamp 2>/dev/null) ||
  fail "dpkg-parsechangelog cannot read $changelog"
release_date=$(date -u -d "@$epoch" +%Y-%m-%d)
# Every package of this check is made as of the release.
export SOURCE_DATE_EPOCH=$epoch

# make_deb BUILD OUT: makes the .deb of BUILD in the new folder OUT, and
# sets made_deb to its path.
make_deb() {
  local from=$1 out=$2
  mkdir "$out" || fail "cannot make $out"
  (cd "$from" && cpack -G DEB --config CPackConfig.cmake -B "$out") \
    >"$out.log" 2>&1 || fail_with_log "$out.log" "cpack -G DEB failed in $from"
  shopt -s nullglob
  local made=("$out"/*.deb)
  shopt -u nullglob
  [[ ${#made[@]} -eq 1 ]] ||
    fail_with_log "$out.log" "expected one .deb, cpack made ${#made[@]} in $from"
  made_deb=${made[0]}
}

# ------------------------------------------------------------ the package --

echo "-- building the package with cpack"
make_deb "$build" "$scratch/pkg"
deb=$made_deb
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

man1=usr/share/man/man1
doc=usr/share/doc/$name
for f in usr/bin/eolwiden usr/bin/eolnarrow; do
  [[ -f $root/$f && -x $root/$f ]] || fail "the package has no executable /$f"
done
for f in $man1/eolwiden.1.gz $man1/eolnarrow.1.gz $doc/README.md \
         $doc/copyright $doc/changelog.gz usr/share/lintian/overrides/$name; do
  [[ -f $root/$f ]] || fail "the package has no /$f"
done
for f in $man1/eolwiden.1 $man1/eolnarrow.1; do
  [[ ! -e $root/$f ]] || fail "the package has an uncompressed /$f"
done

# ------------------------------------------------------------- lintian --

# No error and no warning.  The only tags allowed past that: the overrides
# shipped in the package, which may only excuse the spelling of the
# programs' fixed banner text, and the one info tag below.
#   hardening-no-fortify-functions: the programs are built with
#   -D_FORTIFY_SOURCE=2, but the compiler proves every call safe, so none
#   is left for a run-time check (checked below on the compile commands).
allowed_info='hardening-no-fortify-functions'
status=0
lintian --pedantic --display-info --display-experimental --show-overrides \
  --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1 || status=$?
[[ $status -eq 0 ]] ||
  fail_with_log "$scratch/lintian.log" "lintian reports errors or warnings (status $status)"
bad=$(grep -E '^[EWIPX]: ' "$scratch/lintian.log" | grep -vE "^I: $name: ($allowed_info) ")
[[ -z $bad ]] || fail_with_log "$scratch/lintian.log" "lintian reports: $bad"
bad=$(grep -E '^O: ' "$scratch/lintian.log" |
  grep -vE "^O: $name: (spelling-error-in-binary|typo-in-manual-page) transfering transferring ")
[[ -z $bad ]] || fail_with_log "$scratch/lintian.log" "lintian overrides more than the banner spelling: $bad"
echo "-- lintian --pedantic: no error, no warning," \
  "$(grep -c '^O: ' "$scratch/lintian.log") banner spelling tags overridden"

# ----------------------------------------------- copyright and changelog --

copyright=$root/$doc/copyright
[[ $(head -n 1 "$copyright") == \
   'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ]] ||
  fail "/$doc/copyright is not in the machine-readable format"
licence_line=$(sed -n 's/^Copyright (c) //p' "$source/LICENSE")
[[ $licence_line == *'the eolconvert authors' ]] ||
  fail "LICENSE has no copyright line of the eolconvert authors"
grep -qxF "Copyright: $licence_line" "$copyright" ||
  fail "/$doc/copyright does not name '$licence_line'"
# An empty line of a field must be a lone dot: a line of blanks would end
# the paragraph for some readers.
! grep -qn '^[[:space:]]\+$' "$copyright" ||
  fail "/$doc/copyright has a line of blanks: $(grep -n '^[[:space:]]\+$' "$copyright" | head -n 1)"
# The licence text, as the copyright file carries it (indented by one
# blank, a lone dot for an empty line, up to the end of the paragraph), is
# that of LICENSE.
sed -n '/^License: Expat$/,/^$/ { /^License:/d; /^$/d; s/^ //; s/^\.$//; p }' "$copyright" \
  >"$scratch/licence-text"
sed '1,/^Copyright (c) /d' "$source/LICENSE" | sed '/./,$!d' >"$scratch/licence-source"
cmp -s "$scratch/licence-text" "$scratch/licence-source" ||
  fail "the licence text in /$doc/copyright is not that of LICENSE"

gzip -dc "$root/$doc/changelog.gz" >"$scratch/changelog" ||
  fail "/$doc/changelog.gz is not gzip data"
cmp -s "$scratch/changelog" "$changelog" ||
  fail "/$doc/changelog.gz does not hold packaging/changelog"
[[ $(dpkg-parsechangelog -l "$scratch/changelog" -SVersion) == "$version" ]] ||
  fail "the latest changelog entry is not version $version"
echo "-- copyright file carries LICENSE, changelog is of version $version"

# ------------------------------------------------------------ hardening --

for f in usr/bin/eolwiden usr/bin/eolnarrow; do
  elf=$root/$f
  readelf -lW "$elf" | grep -q 'GNU_RELRO' || fail "/$f has no RELRO segment"
  readelf -dW "$elf" | grep -qE 'FLAGS_1.*\bNOW\b' || fail "/$f is not bound at start-up (-z now)"
  readelf -hW "$elf" | grep -qE 'Type:[[:space:]]+DYN' || fail "/$f is not position-independent"
  readelf -sW --dyn-syms "$elf" | grep -q '__stack_chk_fail' ||
    fail "/$f is not built with the stack protector"
  ! readelf -SW "$elf" | grep -qF '.comment' || fail "/$f has a .comment section"
done
echo "-- programs: PIE, full RELRO, stack protector, no .comment"

# ------------------------------------------------------ the manual pages --

for page in "$root"/$man1/eolwiden.1.gz "$root"/$man1/eolnarrow.1.gz; do
  base=$(basename "$page" .gz)
  plain=$scratch/$base
  gzip -dc "$page" >"$plain" || fail "$base.gz is not gzip data"
  # gzip -9n: recompressing so gives the same bytes (best compression, no
  # name and no time stamp in the header).
  gzip -9n <"$plain" | cmp -s - "$page" || fail "$base.gz is not compressed with gzip -9n"
  th=$(grep -m 1 '^\.TH ' "$plain")
  [[ $th == *" $release_date \"$name $version\" "* ]] ||
    fail "$base: '$th' does not give the release date $release_date and $name $version"
  # As given, and through tbl as man(1) runs it.
  for cmd in "groff -ww -z -man" "groff -t -ww -z -man"; do
    read -r -a words <<<"$cmd"
    out=$("${words[@]}" "$plain" 2>&1) || fail "$cmd $base failed: $out"
    [[ -z $out ]] || fail "$cmd $base warns: $out"
  done
  if command -v man >/dev/null 2>&1; then
    err=$(MANWIDTH=80 man -l "$page" 2>&1 >/dev/null) ||
      fail "man -l $base failed: $err"
    [[ -z $err ]] || fail "man -l $base warns: $err"
  fi
done
if command -v man >/dev/null 2>&1; then
  echo "-- manual pages: gzip -9n, release in .TH, lint clean, render with man -l"
else
  echo "-- manual pages: gzip -9n, release in .TH, lint clean (man not found: rendering not tried)"
fi

# apropos finds both pages by what they do, by the words a user would try,
# in lines of at most 80 columns.
if command -v mandb >/dev/null 2>&1 && command -v apropos >/dev/null 2>&1; then
  mantree=$scratch/mantree
  mkdir -p "$mantree"
  cp -R "$root/usr/share/man/." "$mantree/"
  mandb -q "$mantree" >"$scratch/mandb.log" 2>&1 ||
    fail_with_log "$scratch/mandb.log" "mandb failed on the packaged pages"
  for word in convert Macintosh DOS 'line ending' newline CRLF; do
    found=$(apropos -M "$mantree" -l "$word" 2>&1)
    for prog in eolwiden eolnarrow; do
      grep -q "^$prog (1) " <<<"$found" || fail "apropos $word does not find $prog: $found"
    done
    while IFS= read -r line; do
      ((${#line} <= 80)) || fail "apropos line longer than 80 columns: $line"
    done <<<"$found"
  done
  echo "-- apropos finds both pages for convert, Macintosh, DOS, line ending, newline and CRLF, within 80 columns"
else
  echo "-- apropos not tried (mandb or apropos not found)"
fi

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

# ------------------------------------------------------ cmake --install --

dest=$scratch/destdir
DESTDIR=$dest cmake --install "$build" --prefix /usr/local \
  >"$scratch/install.log" 2>&1 ||
  fail_with_log "$scratch/install.log" "cmake --install failed"
for f in bin/eolwiden bin/eolnarrow; do
  [[ -f $dest/usr/local/$f && -x $dest/usr/local/$f ]] ||
    fail "cmake --install put no executable /usr/local/$f"
done
for f in share/man/man1/eolwiden.1.gz share/man/man1/eolnarrow.1.gz \
         share/doc/$name/README.md share/doc/$name/copyright \
         share/doc/$name/changelog.gz; do
  [[ -f $dest/usr/local/$f ]] || fail "cmake --install put no /usr/local/$f"
done
# Lintian looks for overrides only under /usr.
[[ ! -e $dest/usr/local/share/lintian ]] ||
  fail "cmake --install put lintian overrides under /usr/local"
echo "-- cmake --install puts the expected files under the prefix"

# ------------------------------- without the tests, and reproducibility --

# fresh_build DIR: configures and builds the sources in DIR without the
# tests, with GoogleTest hidden from CMake, and makes its .deb.
fresh_build() {
  local dir=$1
  mkdir -p "$dir"
  cmake -S "$source" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$dir.configure.log" 2>&1 ||
    fail_with_log "$dir.configure.log" "configuring without the tests and without GoogleTest failed"
  grep -qx 'BUILD_TESTING:BOOL=OFF' "$dir/CMakeCache.txt" ||
    fail "BUILD_TESTING is not OFF in $dir"
  cmake --build "$dir" >"$dir.build.log" 2>&1 ||
    fail_with_log "$dir.build.log" "building without the tests failed"
  for prog in eolwiden eolnarrow; do
    [[ -x $dir/$prog/$prog ]] || fail "the build without the tests made no $prog"
  done
  [[ -z $(ninja -C "$dir" -t targets all | grep -E '^tests/') ]] ||
    fail "the build without the tests still has test targets"
  make_deb "$dir" "$dir.pkg"
}

# The control: with the tests on, hiding GoogleTest must fail the
# configuration, so the build above cannot pass by finding it; the error
# names the package to install and the way to build without the tests.
mkdir "$scratch/control"
if cmake -S "$source" -B "$scratch/control" -G Ninja \
     -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$scratch/control.log" 2>&1; then
  fail_with_log "$scratch/control.log" "with the tests on, a build without GoogleTest configures"
fi
tr -s ' \n' ' ' <"$scratch/control.log" | grep -q 'GoogleTest, which was not found: install it .*libgtest-dev.*-DBUILD_TESTING=OFF' ||
  fail_with_log "$scratch/control.log" "with the tests on and no GoogleTest, configuring failed for another reason, or said not what to do"

# Two builds in folders of different paths.
fresh_build "$scratch/one"
deb_one=$made_deb
fresh_build "$scratch/second/two"
deb_two=$made_deb
echo "-- builds and packages without the tests, GoogleTest hidden"

for f in provisional.cpp main.cpp; do
  grep -F "/$f\"" "$scratch/one/compile_commands.json" | grep -q -- '-D_FORTIFY_SOURCE=2' ||
    fail "$f is not compiled with -D_FORTIFY_SOURCE=2"
done

cmp "$deb_one" "$deb_two" ||
  fail "two builds with SOURCE_DATE_EPOCH=$epoch give different packages"
# The time stamps are the release's, not the time of the build.
stamps=$(dpkg-deb --fsys-tarfile "$deb_one" | tar -tv --full-time |
  awk '{ print $4 " " $5 }' | sort -u)
[[ $stamps == "$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')" ]] ||
  fail "the package's time stamps are not SOURCE_DATE_EPOCH: $stamps"
echo "-- two builds with SOURCE_DATE_EPOCH=$epoch give the same package, byte for byte"

echo "package check passed"
