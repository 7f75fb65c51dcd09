#!/usr/bin/env bash
# Checks the archives that scripts/release made.
#
#   tests/package/check-release.sh OUT
#
# The source tarball holds the files git keeps and builds with CMake
# alone, offline (in a network namespace of its own; where none can be
# made, it says it built with the network on), and its programs convert
# the sample.  A Windows zip holds
# its files at its top, its README.txt names nothing it lacks, its
# programs (the probe, platform-check, among them) ask for Windows 6.0 and
# for long paths, and the x86-64 ones, unpacked to
# C:\Tools\eolconvert and put on the user's Path, run by name from
# another folder; its README.txt names the manual pages it holds.
# SHA256SUMS names every file in OUT, and each checksum holds.  Each archive
# is unpacked and holds what its platform needs; each of its programs is
# for the archive's own machine (file(1)), carries the version as text
# (and on Windows in its version resource), and, where this machine can run
# it (natively, under qemu-user or wine), converts the sample of samples/
# both ways.  The text files of a zip have CR LF line ends.  Every entry
# of an archive, and the header of every Windows program, is dated as the
# release (SOURCE_DATE_EPOCH, else the latest packaging/changelog entry);
# a tarball's entries belong to root.  It exits
# non-zero with a message on the first failure.
#
# Needs: sha256sum, dpkg-deb, lintian, tar, python3 (for the zips), file,
# strings (binutils), qemu-user for the other Linux machines, wine64 for the
# x86-64 Windows programs, llvm-lipo and llvm-objdump (llvm) for the macOS
# ones, mtools, dosfstools and dosbox for the DOS ones.  What cannot run
# here (Windows on ARM64, macOS) is checked without running.
set -u
export LC_ALL=C

fail() {
  printf 'release check FAILED: %s\n' "$*" >&2
  exit 1
}

[[ $# -eq 1 ]] || { echo "usage: $0 OUT" >&2; exit 2; }
out=$(cd "$1" 2>/dev/null && pwd) || fail "no folder '$1'"
source=$(cd "$(dirname "$0")/../.." && pwd)
name=eolconvert
version=$(sed -n 's/^  VERSION \([0-9.]*\)$/\1/p' "$source/CMakeLists.txt" | head -n 1)
[[ -n $version ]] || fail "no version in $source/CMakeLists.txt"
samples=$source/samples
# The time every archive and Windows program is dated, as scripts/release
# takes it.
epoch=${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -l "$source/packaging/changelog" -STimestamp)} ||
  fail "dpkg-parsechangelog cannot read packaging/changelog"
stamp=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')

scratch=$(mktemp -d "${TMPDIR:-/tmp}/eolrelcheck.XXXXXX") || fail "mktemp failed"
wineserver=""
cleanup() {
  [[ -z $wineserver ]] || "$wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# ------------------------------------------------------------ SHA256SUMS --

[[ -f $out/SHA256SUMS ]] || fail "no SHA256SUMS in $out"
(cd "$out" && sha256sum --quiet --strict -c SHA256SUMS) >"$scratch/sums.log" 2>&1 ||
  fail "sha256sum -c SHA256SUMS: $(cat "$scratch/sums.log")"
listed=$(awk '{ sub(/^\*/, "", $2); print $2 }' "$out/SHA256SUMS" | sort)
present=$(cd "$out" && ls -A | grep -vx SHA256SUMS | sort)
[[ $listed == "$present" ]] ||
  fail "SHA256SUMS lists '$(echo $listed)', the folder holds '$(echo $present)'"
echo "-- SHA256SUMS: $(wc -l <"$out/SHA256SUMS") archives, every checksum holds"

# --------------------------------------------------------------- helpers --

# CR LF line ends throughout: every LF after a CR, and no CR alone.
# unzip_into ZIP DIR: the zip unpacked into DIR.
unzip_into() {
  python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$1" "$2"
}

# zip_times ZIP: the times of its entries, each once, in order.
zip_times() {
  python3 -c 'import sys, zipfile
print(*sorted({"%04d-%02d-%02d %02d:%02d:%02d" % i.date_time for i in zipfile.ZipFile(sys.argv[1]).infolist()}))' "$1"
}

# readme_strays README: the first places where README names what an
# archive does not hold: a file of the sources (a path in one of their
# folders), or another document.
readme_strays() {
  local folders
  folders=$(cd "$source" && ls -d */ .ci/ | tr -d / | paste -sd '|')
  grep -noE "(^|[^A-Za-z0-9_./-])($folders)/[^ ]*|[A-Za-z_-]+\.md\b" "$1" | head -n 3
}

check_crlf() {
  local file=$1 lf crlf cr
  lf=$(tr -cd '\n' <"$file" | wc -c)
  cr=$(tr -cd '\r' <"$file" | wc -c)
  crlf=$(grep -c $'\r$' "$file")
  ((lf > 0 && lf == crlf && cr == crlf)) ||
    fail "$(basename "$file") has $lf LF, $cr CR and $crlf CR LF: not CR LF throughout"
}

# check_program FILE MACHINE: file(1) says MACHINE (an extended regular
# expression), and the program holds "NAME VERSION" as text.
check_program() {
  local program=$1 machine=$2 what
  what=$(file -b "$program")
  grep -qE "$machine" <<<"$what" || fail "$program is '$what', not $machine"
  strings -a "$program" | grep -qx "$(basename "${program%.exe}") $version" ||
    fail "$program does not hold '$(basename "${program%.exe}") $version'"
}

# convert RUNNER... -- PROGRAM: runs both programs of the folder of PROGRAM
# (eolwiden or eolwiden.exe) through RUNNER on the sample, in a folder of
# their own, and compares what they make with the sample's other half.
convert() {
  local runner=()
  while [[ $1 != -- ]]; do runner+=("$1"); shift; done
  shift
  local dir=$1 suffix=$2 work
  work=$(mktemp -d "$scratch/run.XXXXXX")
  cp "$samples/notes.mac" "$samples/notes.dos" "$work/"
  local status=0
  (cd "$work" && timeout 120 "${runner[@]}" "$dir/eolwiden$suffix" notes.mac widened \
     </dev/null >/dev/null 2>&1) || status=$?
  [[ $status -eq 0 ]] || fail "$dir/eolwiden$suffix exited with status $status"
  cmp -s "$work/widened" "$samples/notes.dos" || fail "$dir/eolwiden$suffix converted the sample wrongly"
  status=0
  (cd "$work" && timeout 120 "${runner[@]}" "$dir/eolnarrow$suffix" notes.dos narrowed \
     </dev/null >/dev/null 2>&1) || status=$?
  [[ $status -eq 0 ]] || fail "$dir/eolnarrow$suffix exited with status $status"
  cmp -s "$work/narrowed" "$samples/notes.mac" || fail "$dir/eolnarrow$suffix converted the sample wrongly"
}

# runner_for MACHINE: sets runner to what runs a Linux program of MACHINE
# here, or to nothing when nothing can.
runner_for() {
  local qemu triple
  case $1 in
    x86_64|amd64) runner=(); return 0 ;;
    aarch64|arm64) qemu=qemu-aarch64; triple=aarch64-linux-gnu ;;
    armhf) qemu=qemu-arm; triple=arm-linux-gnueabihf ;;
    i686|i386) qemu=qemu-i386; triple=i686-linux-gnu ;;
    s390x) qemu=qemu-s390x; triple=s390x-linux-gnu ;;
    *) fail "no runner known for $1" ;;
  esac
  command -v "$qemu" >/dev/null 2>&1 || fail "$qemu not found (install qemu-user)"
  [[ -d /usr/$triple ]] || fail "no /usr/$triple for $qemu (install the cross C library)"
  runner=("$qemu" -L "/usr/$triple")
}

# What file(1) says of a Linux program of each machine.
elf_machine() {
  case $1 in
    x86_64|amd64) echo 'ELF 64-bit LSB .*x86-64' ;;
    aarch64|arm64) echo 'ELF 64-bit LSB .*ARM aarch64' ;;
    armhf) echo 'ELF 32-bit LSB .*ARM, EABI5' ;;
    i686|i386) echo 'ELF 32-bit LSB .*Intel 80386' ;;
    s390x) echo 'ELF 64-bit MSB .*IBM S/390' ;;
    *) fail "no machine known for $1" ;;
  esac
}

# The installed tree of a Linux or macOS build under ROOT, its prefix PREFIX.
check_tree() {
  local root=$1 prefix=$2 f
  for f in bin/eolwiden bin/eolnarrow ${4:-}; do
    [[ -f $root/$prefix/$f && -x $root/$prefix/$f ]] || fail "$3 has no executable $prefix/$f"
  done
  for f in share/man/man1/eolwiden.1.gz share/man/man1/eolnarrow.1.gz \
           share/doc/$name/README.md share/doc/$name/copyright share/doc/$name/changelog.gz; do
    [[ -f $root/$prefix/$f ]] || fail "$3 has no $prefix/$f"
  done
}

# check_tar_dates TARBALL: every entry owned by root and dated as the release.
check_tar_dates() {
  local seen
  seen=$(tar -tvzf "$1" --full-time --numeric-owner | awk '{ print $2 " " $4 " " $5 }' | sort -u)
  [[ $seen == "0/0 $stamp" ]] ||
    fail "$(basename "$1") has entries of other owners or times than 0/0 $stamp: $(echo $seen)"
}

# check_linux_tree TREE ARCHIVE ARCH MACHINE: the installed tree TREE
# (bin/, share/) of a Linux archive, its programs for MACHINE (as
# elf_machine gives it), run on the sample as ARCH.
check_linux_tree() {
  local tree=$1 p
  check_tree "$(dirname "$tree")" "$(basename "$tree")" "$2"
  for p in eolwiden eolnarrow; do check_program "$tree/bin/$p" "$4"; done
  runner_for "$3"
  convert "${runner[@]}" -- "$tree/bin" ""
}

# ------------------------------------------------------------- archives --

shopt -s nullglob
count=0
for archive in "$out"/*.deb; do
  base=$(basename "$archive")
  [[ $base =~ ^${name}_${version}_([a-z0-9]+)\.deb$ ]] || fail "$base is not ${name}_${version}_ARCH.deb"
  arch=${BASH_REMATCH[1]}
  [[ $(dpkg-deb -f "$archive" Architecture) == "$arch" ]] || fail "$base is not for $arch"
  [[ $(dpkg-deb -f "$archive" Version) == "$version" ]] || fail "$base is not version $version"
  [[ $(dpkg-deb -f "$archive" Depends) == *libc6* ]] || fail "$base does not depend on libc6"
  # The cross builds' packages too: no lintian error or warning.
  lintian --pedantic --fail-on error,warning "$archive" >"$scratch/lintian.log" 2>&1 ||
    fail "lintian on $base: $(grep -v 'root privileges' "$scratch/lintian.log")"
  root=$scratch/$base
  mkdir "$root" && dpkg-deb -x "$archive" "$root" || fail "dpkg-deb -x $base failed"
  check_linux_tree "$root/usr" "$base" "$arch" "$(elf_machine "$arch")"
  echo "-- $base: for $arch, lintian clean, version $version, converts the sample"
  count=$((count + 1))
done

for archive in "$out"/*-linux-*.tar.gz; do
  base=$(basename "$archive" .tar.gz)
  [[ $base =~ ^${name}-${version}-linux-([a-z0-9_]+)(-static)?$ ]] ||
    fail "$base.tar.gz is not ${name}-${version}-linux-MACHINE.tar.gz"
  arch=${BASH_REMATCH[1]}
  static=${BASH_REMATCH[2]}
  root=$scratch/$base.tree
  mkdir "$root" && tar -xzf "$archive" -C "$root" || fail "tar -x $base.tar.gz failed"
  [[ $(ls -A "$root") == "$base" ]] || fail "$base.tar.gz does not hold the one folder $base"
  check_tar_dates "$archive"
  machine=$(elf_machine "$arch")
  [[ -z $static ]] || machine="$machine.*statically linked"
  check_linux_tree "$root/$base" "$base.tar.gz" "$arch" "$machine"
  echo "-- $base.tar.gz: for $arch${static:+, static}, version $version, converts the sample"
  count=$((count + 1))
done

for archive in "$out"/*-windows-*.zip; do
  base=$(basename "$archive" .zip)
  [[ $base =~ ^${name}-${version}-windows-(x86_64|arm64)$ ]] ||
    fail "$base.zip is not ${name}-${version}-windows-x86_64.zip or -arm64.zip"
  arch=${BASH_REMATCH[1]}
  root=$scratch/$base.tree
  mkdir "$root"
  unzip_into "$archive" "$root" || fail "cannot unpack $base.zip"
  # A zip's times are local times without a zone: the release's in UTC.
  seen=$(zip_times "$archive")
  [[ $seen == "$stamp" ]] || fail "$base.zip has entries of other times than $stamp: $seen"
  # The files at the top of the zip, no folder: unpacked into the folder
  # the README names, the programs are in the folder that goes on the PATH.
  top=$root
  expected="LICENSE.txt README.txt eolnarrow.exe eolnarrow.txt eolwiden.exe eolwiden.txt platform-check.exe"
  [[ $(ls "$top" | tr '\n' ' ') == "$expected " ]] ||
    fail "$base.zip holds '$(ls "$top" | tr '\n' ' ')', not '$expected' at its top"
  for text in LICENSE.txt README.txt eolnarrow.txt eolwiden.txt; do check_crlf "$top/$text"; done
  # README.txt sends the reader to nothing the zip lacks.
  stray=$(readme_strays "$top/README.txt")
  [[ -z $stray ]] || fail "README.txt of $base.zip names what the zip does not hold: $(echo $stray)"
  # It names the manual pages as the zip holds them.
  grep -q 'eolwiden\.txt' "$top/README.txt" && grep -q 'eolnarrow\.txt' "$top/README.txt" ||
    fail "README.txt of $base.zip does not name the manual pages eolwiden.txt and eolnarrow.txt"
  # Unpacked as the README says, then the PATH line: both programs from
  # another folder, and none before the PATH line.
  case $arch in
    x86_64) machine='PE32\+ executable \(console\) x86-64' ;;
    arm64) machine='PE32\+ executable \(console\) Aarch64' ;;
  esac
  for p in eolwiden eolnarrow platform-check; do
    check_program "$top/$p.exe" "$machine"
    # The manifest, which asks for long paths.
    grep -q longPathAware "$top/$p.exe" ||
      fail "$p.exe of $base.zip has no manifest that asks for long paths"
    # The programs' version resource: its strings are UTF-16.
    if [[ $p != platform-check ]]; then
      strings -a -el "$top/$p.exe" >"$scratch/$p.resource"
      grep -A1 -x FileVersion "$scratch/$p.resource" | grep -qx "$version" ||
        fail "$p.exe of $base.zip has no version resource of $version"
      grep -A1 -x ProductName "$scratch/$p.resource" | grep -qx "$name" ||
        fail "$p.exe of $base.zip has no product name $name in its version resource"
    fi
    linked=$(python3 -c 'import struct, sys
image = open(sys.argv[1], "rb").read()
print(struct.unpack_from("<I", image, struct.unpack_from("<I", image, 0x3C)[0] + 8)[0])' "$top/$p.exe")
    [[ $linked == "$epoch" ]] ||
      fail "$p.exe of $base.zip is dated $(date -u -d "@$linked"), not as the release, $stamp"
    # The least Windows, as the header gives it (the operating system's and
    # the subsystem's version): Vista, whose calls the programs import.
    least=$(python3 -c 'import struct, sys
image = open(sys.argv[1], "rb").read()
optional = struct.unpack_from("<I", image, 0x3C)[0] + 24
print("%d.%d %d.%d" % struct.unpack_from("<HH4xHH", image, optional + 40))' "$top/$p.exe")
    [[ $least == "6.0 6.0" ]] ||
      fail "$p.exe of $base.zip asks for Windows '$least' (OS, subsystem), not 6.0 6.0"
  done
  ran="not run: no ARM64 Windows here"
  if [[ $arch == x86_64 ]]; then
    wine=""
    for dir in /usr/lib/wine /usr/lib64/wine /usr/lib/x86_64-linux-gnu/wine /opt/wine-stable/bin; do
      if [[ -x $dir/wine64 && -x $dir/wineserver ]]; then wine=$dir; break; fi
    done
    [[ -n $wine ]] || fail "wine64 not found: the x86-64 Windows programs cannot run"
    export WINEDEBUG=-all WINEPREFIX=$scratch/wineprefix
    wineserver=$wine/wineserver
    "$wine/wine64" wineboot >/dev/null 2>&1 </dev/null || true
    "$wineserver" -w
    convert "$wine/wine64" -- "$top" .exe
    mkdir "$scratch/probed"
    (cd "$scratch" && timeout 120 "$wine/wine64" "$top/platform-check.exe" probed </dev/null \
      >"$scratch/probe.log" 2>&1) || fail "platform-check.exe failed: $(cat "$scratch/probe.log")"
    # Unpacked to C:\Tools\eolconvert, the user's Path given that folder
    # (the registry value the README's PowerShell line sets), and run by
    # name from another folder.
    tools=$WINEPREFIX/drive_c/Tools/eolconvert
    mkdir -p "$tools" "$WINEPREFIX/drive_c/work"
    unzip_into "$archive" "$tools" || fail "cannot unpack $base.zip into C:\\Tools\\eolconvert"
    cp "$samples/notes.mac" "$samples/notes.dos" "$WINEPREFIX/drive_c/work/"
    (cd "$WINEPREFIX/drive_c/work" && "$wine/wine64" cmd /c "eolwiden notes.mac before" \
      </dev/null >/dev/null 2>&1)
    [[ ! -e $WINEPREFIX/drive_c/work/before ]] ||
      fail "eolwiden ran by name before its folder was on the PATH: the check below proves nothing"
    "$wine/wine64" reg add 'HKCU\Environment' /v Path /t REG_EXPAND_SZ /d 'C:\Tools\eolconvert' /f \
      </dev/null >/dev/null 2>&1 || fail "cannot set the Path of the wine user"
    "$wineserver" -w
    (cd "$WINEPREFIX/drive_c/work" &&
      timeout 120 "$wine/wine64" cmd /c "eolwiden notes.mac widened && eolnarrow notes.dos narrowed" \
        </dev/null >/dev/null 2>&1) || fail "eolwiden and eolnarrow by name, from C:\\work, failed"
    cmp -s "$WINEPREFIX/drive_c/work/widened" "$samples/notes.dos" &&
      cmp -s "$WINEPREFIX/drive_c/work/narrowed" "$samples/notes.mac" ||
      fail "eolwiden and eolnarrow on the Path did not convert the sample"
    ran="converts the sample under wine, by name from another folder with the PATH step"
  fi
  echo "-- $base.zip: for $arch, version $version (text and resource), Windows 6.0 or later, texts CR LF, $ran"
  count=$((count + 1))
done

# MS-DOS: the zip and the floppy image hold the same four files, with 8.3
# names, dated as the release; the programs within 32 KiB; the texts CR
# LF.  Under DOSBox, the programs copied from the floppy to C:\EOL and put
# on the PATH as the README says run by name from another folder, and
# convert the sample.
dos_zip=$out/$name-$version-dos.zip
dos_image=$out/$name-$version-dos-floppy.img
if [[ -e $dos_zip || -e $dos_image ]]; then
  [[ -f $dos_zip && -f $dos_image ]] || fail "the DOS zip and floppy image come together"
  dos_files="EOLNARRO.COM EOLWIDEN.COM LICENSE.TXT README.TXT"
  root=$scratch/dos.zip
  mkdir "$root"
  unzip_into "$dos_zip" "$root" || fail "cannot unpack $(basename "$dos_zip")"
  [[ $(ls "$root" | tr '\n' ' ') == "$dos_files " ]] ||
    fail "$(basename "$dos_zip") holds '$(ls "$root" | tr '\n' ' ')', not '$dos_files'"
  seen=$(zip_times "$dos_zip")
  # DOS keeps times to 2 seconds.
  dos_stamp=$(date -u -d "@$((epoch / 2 * 2))" '+%Y-%m-%d %H:%M:%S')
  [[ $seen == "$dos_stamp" ]] || fail "$(basename "$dos_zip") has entries of other times than $dos_stamp: $seen"
  for text in README.TXT LICENSE.TXT; do check_crlf "$root/$text"; done
  stray=$(readme_strays "$root/README.TXT")
  [[ -z $stray ]] || fail "README.TXT of the DOS zip names what it does not hold: $(echo $stray)"
  for p in EOLWIDEN:eolwiden EOLNARRO:eolnarrow; do
    program=$root/${p%%:*}.COM
    size=$(stat -c %s "$program")
    ((size <= 32768)) || fail "${p%%:*}.COM has $size bytes, more than 32 KiB"
    strings -a "$program" | grep -qx "${p#*:} $version" || fail "${p%%:*}.COM does not hold '${p#*:} $version'"
  done
  [[ $(stat -c %s "$dos_image") == 1474560 ]] || fail "$(basename "$dos_image") is not a 1.44 MB floppy"
  file -b "$dos_image" | grep -q 'FAT (12 bit)' || fail "$(basename "$dos_image") is no FAT12 floppy: $(file -b "$dos_image")"
  fsck.fat -n "$dos_image" >"$scratch/fsck.log" 2>&1 || fail "fsck.fat on $(basename "$dos_image"): $(cat "$scratch/fsck.log")"
  floppy=$scratch/dos.floppy
  mkdir "$floppy"
  mcopy -n -m -i "$dos_image" '::*' "$floppy/" || fail "cannot read $(basename "$dos_image")"
  [[ $(ls "$floppy" | tr '\n' ' ') == "$dos_files " ]] ||
    fail "$(basename "$dos_image") holds '$(ls "$floppy" | tr '\n' ' ')', not '$dos_files'"
  for f in $dos_files; do
    cmp -s "$floppy/$f" "$root/$f" || fail "$f differs between the DOS zip and the floppy image"
    [[ $(TZ=UTC date -u -r "$floppy/$f" '+%Y-%m-%d %H:%M:%S') == "$dos_stamp" ]] ||
      fail "$f on the floppy is dated $(date -u -r "$floppy/$f"), not $dos_stamp"
  done
  command -v dosbox >/dev/null || fail "dosbox not found: the DOS programs cannot run"
  c=$scratch/dos.c
  mkdir -p "$c/WORK"
  cp "$samples/notes.mac" "$c/WORK/NOTES.MAC"
  cp "$samples/notes.dos" "$c/WORK/NOTES.DOS"
  : >"$c/WORK/NOKEYS"
  printf '%s\r\n' '@ECHO OFF' 'CD \WORK' 'eolwiden NOTES.MAC BEFORE.TXT < NOKEYS' \
    'MD C:\EOL' 'COPY A:\*.COM C:\EOL' 'PATH C:\EOL;%PATH%' \
    'eolwiden NOTES.MAC WIDENED < NOKEYS' 'eolnarrow NOTES.DOS NARROWED < NOKEYS' >"$c/RUN.BAT"
  printf '[sdl]\noutput=surface\n[cpu]\ncputype=386\ncycles=max\n[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n[autoexec]\nmount c %s\nimgmount a %s -t floppy\nc:\ncall RUN.BAT\nexit\n' \
    "$c" "$dos_image" >"$scratch/dosbox.conf"
  (cd "$c" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 120 dosbox -conf "$scratch/dosbox.conf" \
     -noconsole </dev/null >/dev/null 2>&1) || fail "dosbox did not end within 120 s"
  [[ ! -e $c/WORK/BEFORE.TXT ]] || fail "eolwiden ran by name before it was on the PATH: the check below proves nothing"
  cmp -s "$c/WORK/WIDENED" "$samples/notes.dos" && cmp -s "$c/WORK/NARROWED" "$samples/notes.mac" ||
    fail "eolwiden and eolnarrow from the floppy, on the PATH, did not convert the sample under DOSBox"
  echo "-- $(basename "$dos_zip") and $(basename "$dos_image"): the same four files, 8.3 names, version $version, texts CR LF, converts the sample under DOSBox by name from the PATH"
  count=$((count + 2))
fi

for archive in "$out"/*-macos-*.tar.gz; do
  base=$(basename "$archive" .tar.gz)
  [[ $base == "${name}-${version}-macos-universal" ]] ||
    fail "$base.tar.gz is not ${name}-${version}-macos-universal.tar.gz"
  root=$scratch/$base.tree
  mkdir "$root" && tar -xzf "$archive" -C "$root" || fail "tar -x $base.tar.gz failed"
  [[ $(ls -A "$root") == "$base" ]] || fail "$base.tar.gz does not hold the one folder $base"
  check_tar_dates "$archive"
  check_tree "$root" "$base" "$base.tar.gz" bin/platform-check
  lipo=$(command -v llvm-lipo || command -v llvm-lipo-14) || fail "llvm-lipo not found (install llvm)"
  objdump=$(command -v llvm-objdump || command -v llvm-objdump-14) || fail "llvm-objdump not found (install llvm)"
  for p in eolwiden eolnarrow platform-check; do
    program=$root/$base/bin/$p
    check_program "$program" 'Mach-O universal binary with 2 architectures'
    archs=$("$lipo" -archs "$program" | xargs -n 1 | sort | xargs)
    [[ $archs == "arm64 x86_64" ]] || fail "$p of $base.tar.gz is for '$archs', not arm64 and x86_64"
    for slice in arm64 x86_64; do
      "$lipo" -thin "$slice" "$program" -output "$scratch/$p.$slice" || fail "lipo -thin $slice $p failed"
      strings -a "$scratch/$p.$slice" | grep -qx "$p $version" ||
        fail "the $slice program $p of $base.tar.gz does not hold '$p $version'"
    done
    # Apple silicon runs nothing unsigned: the linker's ad-hoc signature
    # must have come through the join.
    "$objdump" --macho --private-headers "$scratch/$p.arm64" | grep -q 'cmd LC_CODE_SIGNATURE' ||
      fail "the arm64 program $p of $base.tar.gz has no code signature"
  done
  echo "-- $base.tar.gz: arm64 (signed) and x86_64 in each program, version $version in both, not run (no Mac here)"
  count=$((count + 1))
done

# The sources: the files git keeps, in one folder, which build offline
# with CMake and a C++20 compiler alone (no tests, GoogleTest hidden), and
# whose programs convert the sample.
archive=$out/$name-$version.tar.gz
[[ -f $archive ]] || fail "no source tarball $name-$version.tar.gz in $out"
base=$name-$version
root=$scratch/$base.sources
mkdir "$root" && tar -xzf "$archive" -C "$root" || fail "tar -x $base.tar.gz failed"
[[ $(ls -A "$root") == "$base" ]] || fail "$base.tar.gz does not hold the one folder $base"
check_tar_dates "$archive"
if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$root/$base" && find . -type f -printf '%P\n' | sort) >"$scratch/sources.held"
  git -C "$source" ls-files | sort >"$scratch/sources.kept"
  cmp -s "$scratch/sources.held" "$scratch/sources.kept" ||
    fail "$base.tar.gz does not hold the files git keeps: $(diff "$scratch/sources.kept" "$scratch/sources.held" | grep '^[<>]' | head -n 5 | xargs)"
fi
# Without a network, in a network namespace of its own: root makes one
# alone, anyone else inside a user namespace.  Where neither can be made (a
# chroot refuses user namespaces to all but root) it is built with the
# network on, and that is said.
offline=()
if unshare -n true 2>/dev/null; then
  offline=(unshare -n)
elif unshare -rn true 2>/dev/null; then
  offline=(unshare -rn)
fi
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
"${offline[@]}" cmake -S "$root/$base" -B "$root/build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$scratch/sources.log" 2>&1 &&
  "${offline[@]}" cmake --build "$root/build" >>"$scratch/sources.log" 2>&1 &&
  "${offline[@]}" cmake --install "$root/build" --prefix "$root/installed" >>"$scratch/sources.log" 2>&1 ||
  fail "$base.tar.gz does not build and install with CMake alone: $(tail -n 5 "$scratch/sources.log")"
convert -- "$root/installed/bin" ""
if ((${#offline[@]})); then
  built="offline (${offline[*]})"
else
  built="WITH THE NETWORK ON, as no network namespace can be made here,"
fi
echo "-- $base.tar.gz: the files git keeps, built $built with CMake alone, converts the sample"
count=$((count + 1))

((count > 0)) || fail "no archive in $out"
echo "release check passed: $count archives"
