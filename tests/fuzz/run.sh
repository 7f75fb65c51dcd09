#!/usr/bin/env bash
# Builds the fuzz preset and fuzzes the text-mode translations.
# Usage: tests/fuzz/run.sh [SECONDS]   (default 60)
# The corpus and any crash inputs stay in build-fuzz/tests/fuzz/.  The
# output of the build and of the fuzzer goes to build-fuzz/tests/fuzz/fuzz.log;
# this prints one summary line, and the whole log when something fails.
set -euo pipefail
seconds=${1:-60}
cd "$(dirname "$0")/../.."

out=build-fuzz/tests/fuzz
corpus=$out/corpus
artifacts=$out/artifacts
log=$out/fuzz.log
mkdir -p "$corpus" "$artifacts"
: >"$log"

# fail MESSAGE: prints the message and the whole log, and exits with 1.
fail() {
  echo "fuzz: $* (log: $log)" >&2
  sed 's/^/    /' "$log" >&2
  exit 1
}

{ cmake --preset fuzz && cmake --build --preset fuzz; } >>"$log" 2>&1 ||
  fail "building the fuzz preset failed"

# Seeds: options byte, boundary byte, chunk sizes (two bytes each), data.
# Sizes: \000\000 is 1, \001\377 is 512, \200\002 is 3 (top bit: 1 + low 4 bits).
seed() { printf "$2" >"$corpus/seed-$1"; }
seed crlf        '\001\000\001\377a\r\nb\r\r\nc\rd\n\r'
seed ctrl-z      '\011\000\000\000\200\002line\r\n\r\032after\r\n'
seed one-byte    '\001\000\000\000\r\n\r\r\n\n\r'
seed mapped      '\030\000\001\377\000\000\200\002\001\377abcdefghijklmnopqrstuvwxyz0123456789'
seed boundary    '\027\003\001\377\200\000\200\001ab\r\nc\r\n\r'
seed end-in-cr   '\001\000\000\003abc\r'
# Long runs of nothing but line ends, raw and mapped, for the block paths.
runs() { local out=; for ((i = 0; i < $2; i++)); do out+=$1; done; printf '%s' "$out"; }
seed run-cr-lf   '\001\000\001\377ab'"$(runs '\r\n' 40)"'c'
seed run-lf      '\001\000\001\377a'"$(runs '\n' 70)"'b'
seed run-cr      '\001\000\000\100'"$(runs '\r' 70)"
seed run-mapped  '\000\000\000\037xyz'"$(runs '\000\001' 40)$(runs '\001' 40)"

# Scratch files of the fuzzer (a data file and a FIFO) go to memory where it
# can, and are removed even after a crash.
scratch=$(mktemp -d "$( [ -d /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")/eolfuzz-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

status=0
TMPDIR=$scratch "$out/text_translation_fuzzer" \
  -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -dict=tests/fuzz/line_ends.dict \
  -artifact_prefix="$artifacts/" -print_final_stats=1 "$corpus" \
  >>"$log" 2>&1 || status=$?

# libFuzzer ends a completed run with "Done RUNS runs in SECONDS second(s)";
# after a crash the last status line "#RUNS ..." gives the count.
done_line=$(grep -E '^Done [0-9]+ runs in [0-9]+ second' "$log" | tail -n 1 || true)
runs=$(sed -n 's/^#\([0-9][0-9]*\)[[:space:]].*/\1/p' "$log" | tail -n 1)
if [ "$status" -ne 0 ]; then
  fail "FAILED after ${runs:-0} runs (status $status); inputs in $artifacts"
fi
[ -n "$done_line" ] || fail "the fuzzer ended without its final line"
read -r _ runs _ _ took _ <<<"$done_line"
echo "fuzz: $runs runs in $took s, no failure (log: $log)"
