#!/bin/sh
# kdxutil through real pipes, as a user runs it: a save to standard output
# through gzip and back into a load from standard input round-trips
# exactly, long records included; standard output carries only the data;
# a reader that stops early ends the save with exit 1 and a message; a
# summary or output that cannot be written is a failure.
#   cli_pipes_test.sh WORKDIR SOURCEDIR KDXUTIL [RUNNER]
# RUNNER runs a cross-built kdxutil (Wine); it is left out natively.
set -u
work=$1 src=$2 kdxutil=$3 runner=${4:-}
kdx() { $runner "$kdxutil" "$@"; }
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1

# Records of 1 to 200000 bytes (beyond the 57000 bytes that move in one
# piece), their bytes holding CR, LF, byte 26, commas and digits.
python3 - <<'PY' || exit 1
import random
r = random.Random(14)
lengths = [10, 57000, 57001, 200000, 3, 123456, 57000 * 2 + 1]
with open("long.seq", "wb") as f:
    for i, n in enumerate(lengths):
        body = bytes(r.choice(b"\r\n\x1a,0123456789 abc\x00\xff") for _ in range(n))
        body = b"%08d" % i + body[8:] if n >= 8 else body
        f.write(b"%d," % len(body) + body + b"\r\n")
    f.write(b"\x1a")
PY
cat > long.desc <<'DESC'
record=3 variable=y key=1 page=4096
position=1 length=3 duplicates=y modifiable=n type=string segment=n
DESC

kdx -q create long.desc long.dat || fail "create long.dat"
kdx -q load long.seq long.dat || fail "load long.seq"
kdx -q save long.dat saved.seq || fail "save long.dat to a file"
# The saver writes a long record's length in its 10-digit form: compare
# the records, not the bytes.
records() {
  python3 -c '
import hashlib, sys
d = open(sys.argv[1], "rb").read()
i, out = 0, []
while d[i] != 26:
    c = d.index(b",", i)
    n = int(d[i:c])
    out.append(d[c + 1:c + 1 + n])
    assert d[c + 1 + n:c + 3 + n] == b"\r\n"
    i = c + 3 + n
assert i == len(d) - 1
sys.stdout.write("%d records, %s\n" % (len(out), hashlib.sha256(b"|".join(out)).hexdigest()))
' "$1"
}
[ "$(records long.seq)" = "$(records saved.seq)" ] || fail "the saved records differ from the loaded ones"
grep -q "0000057001," saved.seq || fail "no long record in its 10-digit form"

# Standard output carries the dump only, however the summary is asked for.
kdx save long.dat - > stdout.seq 2> stderr.txt || fail "save to standard output"
cmp -s saved.seq stdout.seq || fail "the dump on standard output differs from the saved file"
grep -q "7 records saved" stderr.txt || fail "no summary on standard error: $(cat stderr.txt)"

# The round trip through gzip, into a new file from standard input.
kdx -q save long.dat - | gzip > long.seq.gz || fail "save through gzip"
kdx -q create long.desc new.dat || fail "create new.dat"
gunzip -c long.seq.gz | kdx load - new.dat 2> load.txt || fail "load from standard input: $(cat load.txt)"
grep -q "7 records loaded from standard input" load.txt || fail "load summary: $(cat load.txt)"
kdx -q save new.dat new.seq || fail "save new.dat"
cmp -s saved.seq new.seq || fail "the round trip through pipes changed the records"

# The report on standard output is the report, and nothing else.
kdx stat long.dat 2> /dev/null | head -n 1 | grep -q "^File Statistics for long.dat" ||
  fail "stat to standard output"

# A reader that stops early: exit 1 and a message, never a hang.
( kdx save long.dat - 2> early.txt; echo $? > early.rc ) | head -c 10 > /dev/null
[ "$(cat early.rc)" = 1 ] || fail "a save into a closed pipe exited with $(cat early.rc)"
grep -q "broken pipe" early.txt || fail "no broken-pipe message: $(cat early.txt)"

# A summary or output that cannot be written makes the exit code nonzero.
if [ -w /dev/full ]; then
  kdx save long.dat full.seq 2> /dev/full && fail "save with its summary to /dev/full exited 0"
  kdx stat long.dat > /dev/full 2> full.txt && fail "stat to /dev/full exited 0"
  grep -q "cannot write the report" full.txt || fail "stat to /dev/full: $(cat full.txt)"
fi

# A file size limit is a failure with its reason, never a signal: the
# partial output is kept under its own name, the target never appears.
# (Natively: the limit is the host's, Wine has none of its own.)
if [ -z "$runner" ] && command -v prlimit > /dev/null; then
  prlimit --fsize=100000 "$kdxutil" save long.dat limited.seq 2> limited.txt
  rc=$?
  [ "$rc" = 1 ] || fail "save over the file size limit exited $rc"
  grep -q "file too large (the file size limit is 100000 bytes)" limited.txt ||
    fail "save over the file size limit: $(cat limited.txt)"
  [ ! -e limited.seq ] || fail "a save over the file size limit left limited.seq"
  [ -e limited.seq.partial ] || fail "a save over the file size limit kept no limited.seq.partial"
fi

# Real limits on the record manager's own writes (natively; Wine has none
# of its own): a file size limit, a full device, a folder that cannot be
# written. Each command exits 1, never by a signal, with a message naming
# the step and the system's reason; the data or index file it wrote opens
# and holds exactly the records the message counts.
if [ -z "$runner" ]; then
  python3 -c '
import sys
with open("many.seq", "wb") as f:
    for i in range(40000):
        f.write(b"100," + b"%08d" % i + b"x" * 92 + b"\r\n")
    f.write(b"\x1a")
' || exit 1
  printf '%s\n' "record=100 variable=n key=1 page=4096" \
    "position=1 length=8 duplicates=n modifiable=n type=string segment=n" > many.desc
  kdx -q create many.desc many.dat && kdx -q load many.seq many.dat || fail "load many.dat"
  # How many records the file at $1 holds, from its report.
  held() { kdx stat "$1" 2> /dev/null | sed -n 's/^Total Number of Records = //p'; }
  # limited DIR LIMIT REASON: each command into DIR under LIMIT (a command
  # prefix), its message, and the file it leaves.
  limited() {
    dir=$1 limit=$2 reason=$3
    while read -r name step status target cmd; do
      step=$(echo "$step" | tr _ ' ') status=$(echo "$status" | tr _ ' ')
      case $name in load | copy) kdx -q create many.desc "$dir/$target" || fail "$dir: create $target" ;; esac
      eval "$limit \"\$kdxutil\" $cmd" > /dev/null 2> limit.txt
      rc=$?
      [ "$rc" = 1 ] || fail "$dir: $name exited $rc: $(cat limit.txt)"
      grep -q "$step: $reason ($status)" limit.txt || fail "$dir: $name: $(cat limit.txt)"
      n=$(sed -n 's/.*; \([0-9]*\) records* w[ae][sr]e* inserted.*/\1/p; s/.*incomplete with \([0-9]*\) index.*/\1/p' limit.txt | head -n 1)
      if [ "$target" != - ]; then
        [ -n "$n" ] && [ "$n" -gt 0 ] || fail "$dir: $name counts no records: $(cat limit.txt)"
        [ "$(held "$dir/$target")" = "$n" ] ||
          fail "$dir: $name reported $n records, the file holds $(held "$dir/$target")"
        rm -f "$dir/$target"
      fi
    done
    ! ls "$dir" | grep -q rmnew || fail "$dir: a create left its temporary file"
  }
  # writers DIR LIMIT REASON STATUS: the commands that fill a data or
  # index file, into DIR.
  writers() {
    limited "$1" "$2" "$3" <<CASES
load cannot_write_the_data_file 4002/$4 load.dat load many.seq $1/load.dat
copy cannot_write_the_target_file 4024/$4 copy.dat copy many.dat $1/copy.dat
clone cannot_write_the_target_file 4024/$4 clone.dat clone --keep-partial many.dat $1/clone.dat
index cannot_write_the_index_file 4023/$4 index.idx index many.dat $1/index.idx --segment 1:100
CASES
  }
  mkdir -p fs
  writers fs "prlimit --fsize=2000000" "file too large (the file size limit is 2000000 bytes)" 54
  # The map limit, lowered: the load's file has reached it, and a larger
  # file (its source) does not open under it.
  limited fs "env RMAPI32_MAP_LIMIT=2000000" \
    "the data file has reached this build's limit of 2000000 bytes (lowered by RMAPI32_MAP_LIMIT)" <<'CASES'
load cannot_write_the_data_file 4002/54 load.dat load many.seq fs/load.dat
CASES
  RMAPI32_MAP_LIMIT=2000000 "$kdxutil" stat many.dat > /dev/null 2> limit.txt
  grep -q "many.dat: cannot open: the data file is larger than this build's limit of 2000000 bytes (lowered by RMAPI32_MAP_LIMIT) (status 54)" limit.txt ||
    fail "a file past the map limit: $(cat limit.txt)"
  limited fs "prlimit --fsize=30000" "file too large (the file size limit is 30000 bytes)" <<'CASES'
create cannot_create status_54 - create many.desc fs/new.dat
CASES
  # A long record whose appends stop stays in the file with the bytes it
  # got, one past the records counted.
  kdx -q create long.desc fs/long.dat || fail "create fs/long.dat"
  prlimit --fsize=480000 "$kdxutil" load long.seq fs/long.dat 2> limit.txt
  grep -q "; 3 records were inserted into fs/long.dat, and a long record after them is in it cut short" limit.txt ||
    fail "a long record cut by the file size limit: $(cat limit.txt)"
  [ "$(held fs/long.dat)" = 4 ] || fail "a cut long record: the file holds $(held fs/long.dat) records"
  # A full device: a small tmpfs of its own (root only; skipped elsewhere).
  mkdir -p full
  if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=2m kdxfull full 2> /dev/null; then
    trap 'umount "$work/full" 2> /dev/null' EXIT
    writers full "" "no space left on the device" 18
    # The device filled by a load (whose last close gives back the unused
    # tail of its file) and a file of zeros, then a create.
    kdx -q create many.desc full/fill.dat && kdx -q load many.seq full/fill.dat 2> /dev/null
    cat /dev/zero > full/zeros 2> /dev/null
    limited full "" "no space left on the device" <<'CASES'
create cannot_create status_18 - create many.desc full/new.dat
CASES
    umount full && trap - EXIT
  else
    echo "SKIP: the full-device checks need root to mount a tmpfs"
  fi
  # A folder that cannot be written, for an unprivileged user.
  mkdir -p ro && chmod 555 ro
  if command -v setpriv > /dev/null && [ "$(id -u)" = 0 ] &&
     setpriv --reuid=65534 --regid=65534 --clear-groups "$kdxutil" --version > /dev/null 2>&1; then
    limited ro "setpriv --reuid=65534 --regid=65534 --clear-groups" \
      "the folder ro cannot be written (Permission denied)" <<'CASES'
create cannot_create status_46 - create many.desc ro/new.dat
clone cannot_create status_46 - clone many.dat ro/new.dat
index cannot_create_the_index_file 4023/46 - index many.dat ro/new.idx --segment 1:8
CASES
  else
    echo "SKIP: the read-only folder checks need root and setpriv to run as nobody"
  fi
fi

# The versions of kdxutil, the library and the record manager.
kdx --version > version.txt || fail "--version"
grep -q "^kdxut32 library [0-9]" version.txt && grep -q "^rmapi32 record manager [0-9]*\.[0-9]" version.txt ||
  fail "--version: $(cat version.txt)"

[ "$failures" = 0 ] && echo "all pipe checks passed"
exit "$failures"
