#!/usr/bin/env python3
"""Save, load, copy and index benchmarks: the library against its floor,
and kdxutil against the dump, load, copy and index tools of other stores,
on the same records.

Builds with `cmake --build --preset native`, generates the inputs (fixed
seed) into build/bench/, times every case and prints one table per
benchmark. Other stores' tools that are not installed are skipped.

    bench/run.py [--runs N] [--skip-peers] [--only save|load|copy|index|engine|keys]
                 [--build-dir DIR] [--before-dir DIR] [--engine-sizes 1000000,4000000,10000000]
                 [--kdxutil PATH] [--lmdb-load PATH] [--records 1000000,10000000]
                 [--cores 0-2 | --no-pin]

--build-dir times the programs of another build tree as it is, without
building it (for before-and-after figures of a change). --only engine times
kdxutil stat, save and load of 1 M, 4 M and 10 M records of 100 bytes and of
the long set, with the kdxutil of --before-dir (an older build tree) beside
this one's, and their peak private memory. --only keys prints the two-key
table (see --help): kdxutil against the engine before the storage change,
SQLite and plain LMDB, without hyperfine and without building. Every run is
pinned to three cores (--cores, as taskset -c) unless --no-pin; every table
row is printed as soon as it is measured.

Times are medians of N runs (default 3) in seconds; hyperfine times the
command-line tools, the C++ programs time the in-process cases themselves.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "native")
WORK = os.path.join(ROOT, "build", "bench")
PEERS = os.path.join(WORK, "peers")
OUT = os.path.join(WORK, "out")
SETS = {"small": 1000000, "long": 1000}
# Bumped whenever the generated records change, so old inputs are remade.
INPUT_VERSION = "1"


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def have(tool):
    return shutil.which(tool) is not None


def hyperfine(name, command, runs, prepare=None, warmup=0):
    """Median seconds of a shell command, timed by hyperfine."""
    path = os.path.join(OUT, name + ".json")
    cmd = ["hyperfine", "--style", "none", "--runs", str(runs), "--export-json", path]
    if prepare:
        cmd += ["--prepare", prepare]
    if warmup:
        cmd += ["--warmup", str(warmup)]
    run(cmd + [command], stdout=subprocess.DEVNULL)
    with open(path) as f:
        return json.load(f)["results"][0]["median"]


def prepare_inputs():
    stamp = os.path.join(WORK, "inputs.version")
    if os.path.exists(stamp) and open(stamp).read() == INPUT_VERSION:
        return
    print("generating inputs in", WORK, file=sys.stderr)
    run([os.path.join(BUILD, "save_bench"), "prepare", WORK])
    run([os.path.join(BUILD, "load_bench"), "prepare", WORK])
    shutil.rmtree(PEERS, ignore_errors=True)
    with open(stamp, "w") as f:
        f.write(INPUT_VERSION)


def q(path):
    return "'" + path + "'"


# Each other store: how to load a set into a fresh store (the load figure;
# also how the save benchmark's stores are filled) and how to dump it.
def peer_tools(s):
    w = lambda name: q(os.path.join(WORK, name))
    p = lambda name: q(os.path.join(PEERS, name))
    lmdb, bdb, sql, kc, kcb = (p(s + x) for x in (".lmdb", ".bdb", ".sqlite", ".kct", ".load.kct"))
    return [
        # name, tool, fresh-store command, load command, dump command
        ("mdb_dump", "mdb_dump", None, None, f"mdb_dump {lmdb} > {p(s + '.mdb.out')}"),
        ("mdb_dump -p", "mdb_dump", None, None, f"mdb_dump -p {lmdb} > {p(s + '.mdbp.out')}"),
        ("mdb_load", "mdb_load", f"rm -rf {lmdb} && mkdir {lmdb}",
         f"mdb_load -f {w(s + '.mdb.txt')} {lmdb}", None),
        ("db5.3", "db5.3_load", f"rm -f {bdb}", f"db5.3_load -f {w(s + '.db.txt')} {bdb}",
         f"db5.3_dump {bdb} > {p(s + '.db.out')}"),
        ("sqlite3", "sqlite3", f"rm -f {sql}",
         f"sqlite3 {sql} 'CREATE TABLE r(k TEXT PRIMARY KEY, v TEXT);' "
         f"'.import --csv {os.path.join(WORK, s + '.csv')} r'",
         f"sqlite3 {sql} .dump > {p(s + '.sql.out')}"),
        ("kctreemgr import", "kctreemgr", f"rm -f {kc} && kctreemgr create {kc}",
         f"kctreemgr import {kc} {w(s + '.tsv')}", None),
        ("kctreemgr dump", "kctreemgr", None, None, f"kctreemgr dump {kc} {p(s + '.kcsnap')}"),
        # The binary load reads the snapshot that the dump wrote.
        ("kctreemgr load", "kctreemgr", f"rm -f {kcb}", f"kctreemgr load {kcb} {p(s + '.kcsnap')}",
         None),
    ]


def fill_peer_stores():
    """Loads every set into every installed store, once, before any timing."""
    os.makedirs(PEERS, exist_ok=True)
    for s in SETS:
        stamp = os.path.join(PEERS, s + ".filled")
        if os.path.exists(stamp):
            continue
        print("filling the other stores with the", s, "set", file=sys.stderr)
        for name, tool, fresh, load, dump in peer_tools(s):
            if load and have(tool) and name != "kctreemgr load":
                run(["sh", "-c", fresh + " && " + load], stdout=subprocess.DEVNULL)
        if have("kctreemgr"):
            kc = os.path.join(PEERS, s + ".kct")
            run(["kctreemgr", "dump", kc, os.path.join(PEERS, s + ".kcsnap")],
                stdout=subprocess.DEVNULL)
        open(stamp, "w").close()


def peer_runs(name, s, runs):
    # mdb_load commits (and syncs) every 100 records: a minute per run on
    # the large set, so it runs once there.
    return 1 if name == "mdb_load" and s == "small" else runs


class Rows:
    """A table printed one row at a time, as each is measured (Markdown)."""

    def __init__(self, title, header):
        print(f"\n{title}\n", flush=True)
        self.row(header)
        self.row(["---"] * len(header))

    @staticmethod
    def row(cells):
        print("| " + " | ".join(str(c) for c in cells) + " |", flush=True)


def table(title, header, rows):
    """A table whose rows are all known: printed at once."""
    t = Rows(title, header)
    for r in rows:
        t.row(r)


def fmt(x):
    return "-" if x is None else f"{x:.3f}"


def rate(n, t):
    return "-" if not t else f"{n / t:,.0f}"


def save_benchmark(runs, peers):
    lines = run([os.path.join(BUILD, "save_bench"), "run", WORK, str(runs)],
                stdout=subprocess.PIPE, text=True).stdout.splitlines()
    kdx = os.path.join(BUILD, "kdxutil")
    names = [t[0] for t in peer_tools("small") if t[4] and have(t[1])] if peers else []
    memory, dumps = [], {}
    rows = Rows("Save (seconds; ratio = ours / floor; peers dump in their key order)",
                ["case", "KDXSave", "floor", "ratio", "kdxutil save"] + names +
                ["KDXSave rec/s", "kdxutil rec/s"])
    for line in lines:
        _, s, order, n, ours, floor, ratio, high, cap, size = line.split("\t")
        n = int(n)
        dat = os.path.join(WORK, s + ".dat")
        key = " --key 0" if order == "key" else ""
        cli = hyperfine(f"save-{s}-{order}-kdxutil",
                        f"{q(kdx)} --quiet save {q(dat)} {q(os.path.join(OUT, s + '.seq'))}{key}",
                        runs, warmup=1)
        # The other stores have one order: timed once per set, shown on
        # both of its rows.
        for name, tool, fresh, load, dump in peer_tools(s):
            if name in names and (s, name) not in dumps:
                dumps[s, name] = hyperfine(f"save-{s}-{name.replace(' ', '')}", dump,
                                           peer_runs(name, s, runs), warmup=1)
        rows.row([f"{s} {order}", ours, floor, ratio, fmt(cli)] +
                 [fmt(dumps[s, p]) for p in names] + [rate(n, float(ours)), rate(n, cli)])
        memory.append([f"{s} {order}", high, cap, size])
    table("Save memory (tracker entries in use at most, table capacity; output bytes)",
          ["case", "high water", "capacity", "bytes written"], memory)


def load_benchmark(runs, peers):
    lines = run([os.path.join(BUILD, "load_bench"), "run", WORK, str(runs)],
                stdout=subprocess.PIPE, text=True).stdout.splitlines()
    kdx = os.path.join(BUILD, "kdxutil")
    lb = os.path.join(BUILD, "load_bench")
    names = [t[0] for t in peer_tools("small") if t[3] and have(t[1])] if peers else []
    memory = []
    rows = Rows("Load (seconds; ratio = ours / floor; every run starts from an empty store)",
                ["case", "KDXLoad", "floor", "ratio", "kdxutil load"] + names +
                ["KDXLoad rec/s", "kdxutil rec/s"])
    for line in lines:
        _, s, n, ours, floor, ratio, high, cap = line.split("\t")
        n = int(n)
        target = os.path.join(OUT, s + ".load.dat")
        cli = hyperfine(f"load-{s}-kdxutil",
                        f"{q(kdx)} --quiet load {q(os.path.join(WORK, s + '.load.seq'))} {q(target)}",
                        runs, prepare=f"{q(lb)} create {s} {q(target)}")
        peer = {}
        for name, tool, fresh, load, dump in peer_tools(s):
            if name in names:
                peer[name] = hyperfine(f"load-{s}-{name.replace(' ', '')}", load,
                                       peer_runs(name, s, runs), prepare=fresh)
        rows.row([s, ours, floor, ratio, fmt(cli)] + [fmt(peer[p]) for p in names] +
                 [rate(n, float(ours)), rate(n, cli)])
        memory.append([s, high, cap])
    table("Load memory (tracker entries in use at most, table capacity)",
          ["case", "high water", "capacity"], memory)


# Each other store's copy of a set's store into a fresh one: name, tool,
# fresh-target command, copy command.
def peer_copies(s):
    p = lambda name: q(os.path.join(PEERS, name))
    lmdb, bdb, sql, kc = (p(s + x) for x in (".lmdb", ".bdb", ".sqlite", ".kct"))
    lmdb2, bdb2, sql2, kc2 = (p(s + ".copy" + x) for x in (".lmdb", ".bdb", ".sqlite", ".kct"))
    return [
        ("sqlite3 VACUUM INTO", "sqlite3", f"rm -f {sql2}", f"sqlite3 {sql} \"VACUUM INTO {sql2}\""),
        ("sqlite3 .backup", "sqlite3", f"rm -f {sql2}", f"sqlite3 {sql} \".backup {sql2}\""),
        ("mdb_dump | mdb_load", "mdb_load", f"rm -rf {lmdb2} && mkdir {lmdb2}",
         f"mdb_dump {lmdb} | mdb_load {lmdb2}"),
        ("mdb_copy -c", "mdb_copy", f"rm -rf {lmdb2} && mkdir {lmdb2}", f"mdb_copy -c {lmdb} {lmdb2}"),
        ("db5.3_dump | db5.3_load", "db5.3_load", f"rm -f {bdb2}",
         f"db5.3_dump {bdb} | db5.3_load {bdb2}"),
        ("kctreemgr copy", "kctreemgr", f"rm -f {kc2}", f"kctreemgr copy {kc} {kc2}"),
    ]


def copy_benchmark(runs, peers):
    lines = run([os.path.join(BUILD, "copy_bench"), "run", WORK, str(runs)],
                stdout=subprocess.PIPE, text=True).stdout.splitlines()
    kdx = os.path.join(BUILD, "kdxutil")
    lb = os.path.join(BUILD, "load_bench")
    names = [t[0] for t in peer_copies("small") if have(t[1])] if peers else []
    memory, copies = [], {}
    rows = Rows("Copy (seconds; ratio = ours / floor; peers copy in their key order)",
                ["case", "KDXCopy", "floor", "ratio", "kdxutil copy", "kdxutil clone"] + names +
                ["KDXCopy rec/s", "clone rec/s"])
    for line in lines:
        _, s, order, n, ours, floor, ratio, high, cap = line.split("\t")
        n = int(n)
        src = q(os.path.join(WORK, s + ".dat"))
        target = q(os.path.join(OUT, s + ".copy.dat"))
        key = " --key 0" if order == "key" else ""
        cli = hyperfine(f"copy-{s}-{order}-kdxutil", f"{q(kdx)} --quiet copy {src} {target}{key}",
                        runs, prepare=f"{q(lb)} create {s} {target}")
        clone = hyperfine(f"clone-{s}-{order}-kdxutil",
                          f"{q(kdx)} --quiet clone {src} {target}{key}", runs,
                          prepare=f"rm -f {target}")
        # The other stores copy in their one order: timed once per set.
        for name, tool, fresh, command in peer_copies(s):
            if name in names and (s, name) not in copies:
                slow = name == "mdb_dump | mdb_load" and s == "small"
                copies[s, name] = hyperfine(f"copy-{s}-{name.replace(' ', '').replace('|', '-')}",
                                            command, 1 if slow else runs, prepare=fresh)
        rows.row([f"{s} {order}", ours, floor, ratio, fmt(cli), fmt(clone)] +
                 [fmt(copies[s, p]) for p in names] + [rate(n, float(ours)), rate(n, clone)])
        memory.append([f"{s} {order}", high, cap])
    table("Copy memory (tracker entries in use at most, table capacity)",
          ["case", "high water", "capacity"], memory)
def index_peer_store():
    """SQLite's copy of the large set for the index benchmark: its own
    store, so that its index comes and goes without touching the save's."""
    db = os.path.join(PEERS, "small.index.sqlite")
    if not os.path.exists(db):
        os.makedirs(PEERS, exist_ok=True)
        print("filling SQLite for the index benchmark", file=sys.stderr)
        run(["sqlite3", db, "CREATE TABLE r(k TEXT PRIMARY KEY, v TEXT);",
             ".import --csv " + os.path.join(WORK, "small.csv") + " r"], stdout=subprocess.DEVNULL)
    return db


def same_order(seq_path, lines_path):
    """Whether the sequential file holds the records in the order of the
    lines that SQLite's ordered select wrote."""
    with open(seq_path, "rb") as f:
        seq = f.read()
    with open(lines_path, "rb") as f:
        lines = f.read().split(b"\n")[:-1]
    at, i = 0, 0
    while at < len(seq) and seq[at] != 26:
        comma = seq.index(b",", at)
        n = int(seq[at:comma])
        if i >= len(lines) or seq[comma + 1:comma + 1 + n] != lines[i]:
            return False
        at, i = comma + 1 + n + 2, i + 1
    return i == len(lines)


def index_benchmark(runs, peers):
    line = run([os.path.join(BUILD, "index_bench"), "run", WORK, str(runs)],
               stdout=subprocess.PIPE, text=True).stdout.strip()
    (_, s, n, oi, fi, ri, osv, fs, rs, ot, ft, rt, high, cap, size) = line.split("\t")
    n = int(n)
    kdx = os.path.join(BUILD, "kdxutil")
    dat = os.path.join(WORK, s + ".dat")
    idx = os.path.join(OUT, s + ".field.idx")
    seq = os.path.join(OUT, s + ".field.seq")
    cli_index = hyperfine("index-kdxutil-index",
                          f"{q(kdx)} --quiet index {q(dat)} {q(idx)} --segment 11:8 --replace",
                          runs, warmup=1)
    cli_save = hyperfine("index-kdxutil-save",
                         f"{q(kdx)} --quiet save {q(dat)} {q(seq)} --index {q(idx)}", runs, warmup=1)
    peer_index = peer_select = None
    plan = ""
    if peers and have("sqlite3"):
        db = index_peer_store()
        expr = "substr(v, 11, 8)"
        peer_index = hyperfine("index-sqlite3-create", f"sqlite3 {q(db)} 'CREATE INDEX f ON r({expr});'",
                               runs, prepare=f"sqlite3 {q(db)} 'DROP INDEX IF EXISTS f;'")
        out = os.path.join(PEERS, s + ".ordered.out")
        select = f"SELECT v FROM r ORDER BY {expr};"
        peer_select = hyperfine("index-sqlite3-select", f"sqlite3 {q(db)} '{select}' > {q(out)}",
                                runs, warmup=1)
        plan = run(["sqlite3", db, "EXPLAIN QUERY PLAN " + select], stdout=subprocess.PIPE,
                   text=True).stdout.strip().replace("\n", " ")
        if not same_order(seq, out):
            sys.exit("run.py: kdxutil's save by the index and SQLite's ordered select differ")
    total = lambda a, b: None if a is None or b is None else a + b
    rows = [
        ["index", oi, fi, ri, fmt(cli_index), fmt(peer_index)],
        ["save by the index", osv, fs, rs, fmt(cli_save), fmt(peer_select)],
        ["index + save", ot, ft, rt, fmt(cli_index + cli_save), fmt(total(peer_index, peer_select))],
    ]
    table(f"Index then save by the index ({n:,} x 100 B, by an 8-byte field without a key; "
          "seconds; ratio = ours / floor; sqlite3: CREATE INDEX on substr(v, 11, 8), then "
          "SELECT v ORDER BY it)",
          ["phase", "KDXIndex / KDXSave", "floor", "ratio", "kdxutil", "sqlite3"], rows)
    if plan:
        print("sqlite3 query plan:", plan)
    table("Index memory (tracker entries in use at most over index and save, table capacity; "
          "output bytes)", ["case", "high water", "capacity", "bytes written"],
          [[s, high, cap, size]])


# ---- Engine: before and after ------------------------------------------------

ENGINE_DESC = """record=100 variable=no key=1 page=4096
position=1 length=10 duplicates=no modifiable=no type=string segment=no
"""
LONG_DESC = """record=10 variable=yes key=1 page=4096
position=1 length=10 duplicates=no modifiable=no type=string segment=no
"""


def write_seq(path, count, length):
    """A sequential file of `count` records of `length` bytes: a unique
    10-byte key in a scrambled order, then filler."""
    if os.path.exists(path):
        return
    print("writing", path, file=sys.stderr)
    filler = bytes((65 + (j * 7) % 26) for j in range(length))
    prefix = b"%d," % length
    step = 2654435761 % count or 1
    while _gcd(step, count) != 1:
        step += 1
    with open(path + ".tmp", "wb") as f:
        chunk = []
        for i in range(count):
            key = b"k%09d" % ((i * step) % count)
            chunk.append(prefix + key + filler[10:] + b"\r\n")
            if len(chunk) == 100000:
                f.write(b"".join(chunk))
                chunk = []
        f.write(b"".join(chunk) + b"\x1a")
    os.rename(path + ".tmp", path)


def _gcd(a, b):
    while b:
        a, b = b, a % b
    return a


def peak_private(command):
    """Seconds and peak private memory (MB: Private_Dirty of
    /proc/PID/smaps_rollup, sampled every 2 ms) of one run: the process's
    own written pages (heap, stacks), not the pages of a file it maps."""
    import time
    t0 = time.monotonic()
    # exec: the sampled process is the command itself, not a shell.
    p = subprocess.Popen("exec " + command, shell=True, stdout=subprocess.DEVNULL)
    peak = 0
    path = "/proc/%d/smaps_rollup" % p.pid
    while p.poll() is None:
        try:
            with open(path) as f:
                kb = sum(int(line.split()[1]) for line in f
                         if line.startswith("Private_Dirty:"))
            peak = max(peak, kb)
        except (OSError, ValueError, IndexError):
            pass
        time.sleep(0.002)
    seconds = time.monotonic() - t0
    if p.returncode != 0:
        sys.exit("run.py: failed: " + command)
    return seconds, peak / 1024


def engine_benchmark(runs, before, sizes):
    builds = [("before", before), ("after", BUILD)] if before else [("after", BUILD)]
    desc = os.path.join(WORK, "engine.desc")
    long_desc = os.path.join(WORK, "engine-long.desc")
    with open(desc, "w") as f:
        f.write(ENGINE_DESC)
    with open(long_desc, "w") as f:
        f.write(LONG_DESC)
    sets = [(f"{n // 1000000} M x 100 B", n, 100, desc) for n in sizes]
    sets.append(("long (1000 x 200,000 B)", 1000, 200000, long_desc))
    memory = []
    rows = Rows("Engine (seconds): kdxutil stat, save (physical, key 0) and load into a fresh file",
                ["set", "build", "stat", "save", "save --key 0", "load"])
    for name, n, length, d in sets:
        seq = os.path.join(WORK, f"engine-{n}-{length}.seq")
        write_seq(seq, n, length)
        for label, build in builds:
            kdx = q(os.path.join(build, "kdxutil"))
            dat = os.path.join(OUT, f"engine-{label}-{n}-{length}.dat")
            big = n * length > 200_000_000
            r = 1 if big else runs
            load = hyperfine(f"engine-load-{label}-{n}", f"{kdx} --quiet load {q(seq)} {q(dat)}", r,
                             prepare=f"rm -f {q(dat)} && {kdx} --quiet create {q(d)} {q(dat)}")
            stat = hyperfine(f"engine-stat-{label}-{n}", f"{kdx} --quiet stat {q(dat)} > /dev/null",
                             runs, warmup=1)
            out = q(os.path.join(OUT, "engine.seq"))
            save = hyperfine(f"engine-save-{label}-{n}", f"{kdx} --quiet save {q(dat)} {out}", r,
                             warmup=1)
            save_key = hyperfine(f"engine-savek-{label}-{n}",
                                 f"{kdx} --quiet save {q(dat)} {out} --key 0", r, warmup=1)
            _, stat_mem = peak_private(f"{kdx} --quiet stat {q(dat)}")
            _, save_mem = peak_private(f"{kdx} --quiet save {q(dat)} {out}")
            size = os.path.getsize(dat) / 1e6
            rows.row([name, label, fmt(stat), fmt(save), fmt(save_key), fmt(load)])
            memory.append([name, label, f"{stat_mem:.1f}", f"{save_mem:.1f}", f"{size:.0f}"])
    table("Engine memory: peak private dirty MB of kdxutil stat and save; data file MB",
          ["set", "build", "stat", "save", "file"], memory)


# ---- Two keys: the table ---------------------------------------------
#
# Records of 40 to 100 bytes (a 40-byte fixed part, variable-length): bytes
# 1-8 a unique 8-digit id (key 0), 9-20 a 12-letter name, one of n / 8, in
# one of four letter cases (key 1, case-insensitive, duplicates), 21-26 a
# 6-digit code, one of n / 10 (no key: the external index's field), then
# filler. Inserted in a shuffled id order, so physical order, id order and
# name order all differ.

KEYS_DESC = """record=40 variable=yes key=2 page=4096
position=1 length=8  duplicates=no  modifiable=no  type=string segment=no
position=9 length=12 duplicates=yes modifiable=yes type=string caseinsensitive=yes segment=no
"""
KEYS_SEGMENT = "21:6"
# Bumped whenever the generated records change, so old inputs are remade.
KEYS_INPUT_VERSION = "1"
SYLLABLES = [b"ka", b"lo", b"mi", b"ra", b"te", b"su", b"no", b"vi",
             b"de", b"ba", b"xe", b"po", b"ha", b"ju", b"fi", b"zo"]
FILLER = bytes(33 + (j * 37) % 94 for j in range(200)).replace(b",", b".")


def mix(x):
    """A 32-bit hash of x: the records' fixed pseudo-random choices."""
    x = (x * 2654435761 + 0x9E3779B9) & 0xFFFFFFFF
    x ^= x >> 15
    x = (x * 0x85EBCA6B) & 0xFFFFFFFF
    return x ^ (x >> 13)


def keys_records(n):
    """The n records of the two-key set, in insert order."""
    step = int(n * 0.6180339887) or 1
    while _gcd(step, n) != 1:
        step += 1
    names = max(1, n // 8)
    codes = max(1, n // 10)
    spelled = [str.lower, str.upper, str.capitalize, str.swapcase]
    for i in range(n):
        h = mix(i)
        g = mix(h) % names
        name = b"".join(SYLLABLES[(g >> s) & 15] for s in (20, 16, 12, 8, 4, 0)).decode()
        name = spelled[h & 3](name.capitalize() if h & 3 == 3 else name).encode()
        length = 40 + (h >> 8) % 61
        yield (b"%08d" % ((i * step) % n) + name + b"%06d" % ((h >> 4) % codes) +
               FILLER[i % 97:i % 97 + length - 26])


def keys_input(n):
    """The sequential file of n records (made once into build/bench/)."""
    os.makedirs(WORK, exist_ok=True)
    path = os.path.join(WORK, f"keys-{n}-v{KEYS_INPUT_VERSION}.seq")
    if os.path.exists(path):
        return path
    print(f"writing {path}", file=sys.stderr, flush=True)
    with open(path + ".tmp", "wb") as f:
        chunk = []
        for r in keys_records(n):
            chunk.append(b"%d,%s\r\n" % (len(r), r))
            if len(chunk) == 100000:
                f.write(b"".join(chunk))
                chunk = []
        f.write(b"".join(chunk) + b"\x1a")
    os.rename(path + ".tmp", path)
    return path


def seq_records(path):
    """The records of a sequential file, as bytes."""
    with open(path, "rb") as f:
        data = f.read()
    at = 0
    while at < len(data) and data[at] != 26:
        comma = data.index(b",", at)
        end = comma + 1 + int(data[at:comma])
        yield data[comma + 1:end]
        at = end + 2


def timed(argv, prepare=None):
    """Seconds of one run of a command; prepare runs first, untimed."""
    import time
    if prepare:
        prepare()
    t0 = time.monotonic()
    p = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.monotonic() - t0
    if p.returncode != 0:
        sys.exit(f"run.py: {' '.join(argv)}: exit {p.returncode}\n{p.stderr.decode(errors='replace')}")
    return seconds


def median(xs):
    xs = sorted(xs)
    return (xs[len(xs) // 2] + xs[(len(xs) - 1) // 2]) / 2


def median_of(runs, job, prepare=None):
    """Median seconds of runs runs of job (a command or a function)."""
    import time
    out = []
    for _ in range(runs):
        if callable(job):
            if prepare:
                prepare()
            t0 = time.monotonic()
            job()
            out.append(time.monotonic() - t0)
        else:
            out.append(timed(job, prepare))
    return median(out)


def remove(*paths):
    for p in paths:
        if os.path.exists(p):
            os.remove(p)


def sqlite_load(path, seq):
    """SQLite holding the records with the same two keys: a unique id (the
    primary key's index) and an index on the name, collated without regard
    to case; loaded in one transaction in the sequential file's order."""
    import sqlite3
    remove(path)
    db = sqlite3.connect(path, isolation_level=None)
    db.execute("CREATE TABLE r(id TEXT PRIMARY KEY, name TEXT COLLATE NOCASE, code TEXT, rest TEXT)")
    db.execute("CREATE INDEX r_name ON r(name)")
    db.execute("BEGIN")
    db.executemany("INSERT INTO r VALUES (?, ?, ?, ?)",
                   ((r[:8].decode("latin-1"), r[8:20].decode("latin-1"),
                     r[20:26].decode("latin-1"), r[26:].decode("latin-1"))
                    for r in seq_records(seq)))
    db.execute("COMMIT")
    db.close()


def sqlite_vacuum_into(path, target):
    import sqlite3
    remove(target)
    db = sqlite3.connect(path, isolation_level=None)
    db.execute("VACUUM INTO ?", (target,))
    db.close()


def sqlite_drop_code_index(path):
    import sqlite3
    db = sqlite3.connect(path, isolation_level=None)
    db.execute("DROP INDEX IF EXISTS r_code")
    db.close()


def sqlite_write_rows(db, out, order):
    """Every row, in an order (an ORDER BY clause or none), written out as
    a sequential file."""
    v = "id || name || code || rest"
    cur = db.execute(f"SELECT length({v}) || ',' || {v} || char(13, 10) FROM r {order}")
    with open(out, "wb") as f:
        while True:
            rows = cur.fetchmany(10000)
            if not rows:
                break
            f.write("".join(r[0] for r in rows).encode("latin-1"))
        f.write(b"\x1a")


def sqlite_index_and_select(path, out):
    """CREATE INDEX on the code, then every row in its order (ties in
    insertion order) written out. Returns the two phases' seconds."""
    import sqlite3
    import time
    t0 = time.monotonic()
    db = sqlite3.connect(path, isolation_level=None)
    db.execute("CREATE INDEX r_code ON r(code)")
    t1 = time.monotonic()
    sqlite_write_rows(db, out, "ORDER BY code")
    db.close()
    return t1 - t0, time.monotonic() - t1


def sqlite_scan(path, out):
    """Every row in the table's own order written out: what writing the
    rows costs without the index."""
    import sqlite3
    db = sqlite3.connect(path, isolation_level=None)
    sqlite_write_rows(db, out, "")
    db.close()


def same_bytes(a, b):
    import filecmp
    return filecmp.cmp(a, b, shallow=False)


def ratio_row(rows, job, n, ours, ref, ref_name, goal, unit="s"):
    """One row: our figure, the reference, their ratio, the goal (a ratio
    at most, or None) and whether it is met."""
    def show(x):
        if x is None:
            return "-"
        return f"{x:.2f} s" if unit == "s" else f"{x / 1e6:,.0f} MB"
    r = ours / ref if ours is not None and ref else None
    rows.row([job, f"{n:,}", show(ours), f"{show(ref)} {ref_name}" if ref is not None else "-",
               "-" if r is None else f"{r:.2f}x",
               "-" if goal is None else f"<= {goal}x",
               "-" if goal is None or r is None else ("yes" if r <= goal else "NO")])
    return r


KEYS_HELP = """--only keys: kdxutil load into a fresh file, save --key 0, clone --key 1,
index --segment 21:6 + save --index, and the data file's size after the load
and after the clone, at each count of --records, against the kdxutil of
--before-dir (the engine before the storage change; bench/build_before.sh
builds it), SQLite (Python's sqlite3: the same records and two indexes;
VACUUM INTO; CREATE INDEX + ordered SELECT written out) and plain LMDB
(bench/lmdb_plain_load: sorted puts with MDB_APPEND). No hyperfine, no build:
build kdxutil and lmdb_plain_load first. Each row is printed as it is
measured; temporary files go in a folder under build/bench/ that is removed
at the end (the generated inputs stay there, for the next run).

    bench/run.py --only keys --before-dir /tmp/kdx-before/build/native
    bench/run.py --only keys --before-dir DIR --records 10000000 --runs 1
"""


def keys_benchmark(a):
    """The issue's table at each size of --records: the engine under test
    against the engine before the storage change, SQLite and plain LMDB."""
    import tempfile
    kdx = os.path.abspath(a.kdxutil)
    before = os.path.join(os.path.abspath(a.before_dir), "kdxutil") if a.before_dir else None
    plain = os.path.abspath(a.lmdb_load or os.path.join(os.path.dirname(kdx), "lmdb_plain_load"))
    for tool in [kdx] + ([before] if before else []):
        if not os.access(tool, os.X_OK):
            sys.exit(f"run.py: {tool} not found: build it first")
    if not os.access(plain, os.X_OK):
        print(f"run.py: {plain} not found: the plain LMDB row is left out", file=sys.stderr)
        plain = None
    os.makedirs(WORK, exist_ok=True)
    tmp = tempfile.mkdtemp(prefix="keys-", dir=WORK)
    t = lambda name: os.path.join(tmp, name)
    per_record = {}
    try:
        desc = t("keys.desc")
        with open(desc, "w") as f:
            f.write(KEYS_DESC)
        rows = Rows("Two keys: kdxutil (" + kdx + ") against the engine before the storage "
                     "change, SQLite and plain LMDB; medians of " + str(a.runs) + " runs, "
                     + ("pinned to cores " + a.cores if a.cores else "not pinned"),
                     ["job", "records", "engine", "reference", "ratio", "goal", "met"])
        for n in a.records:
            seq = keys_input(n)
            runs = a.runs
            dat, old = t("now.dat"), t("before.dat")
            fresh = lambda path, k: (lambda: (remove(path),
                                              run([k, "--quiet", "create", desc, path],
                                                  stdout=subprocess.DEVNULL)))
            load = median_of(runs, [kdx, "--quiet", "load", seq, dat], fresh(dat, kdx))
            per_record[n] = load / n
            load_old = (median_of(runs, [before, "--quiet", "load", seq, old], fresh(old, before))
                        if before else None)
            ratio_row(rows, "`kdxutil load` into a fresh file", n, load, load_old,
                      "before the change", 0.8)
            sql = t("r.sqlite")
            sql_load = median_of(runs, lambda: sqlite_load(sql, seq))
            ratio_row(rows, "(SQLite: load in one transaction, from Python)", n, None, sql_load,
                      "SQLite", None)
            ratio_row(rows, "data file size after the load", n, os.path.getsize(dat),
                      os.path.getsize(sql), "SQLite's file", 1.3, unit="B")
            if before:
                ratio_row(rows, "(data file size after the load, before the change)", n,
                          os.path.getsize(old), os.path.getsize(sql), "SQLite's file", None,
                          unit="B")
            out = t("out.seq")
            save = median_of(runs, [kdx, "--quiet", "save", dat, out, "--key", "0"],
                             lambda: remove(out))
            save_old = (median_of(runs, [before, "--quiet", "save", old, out, "--key", "0"],
                                  lambda: remove(out)) if before else None)
            ratio_row(rows, "`kdxutil save --key 0`", n, save, save_old, "before the change",
                      1.0)
            clone, vac = t("clone.dat"), t("vacuum.sqlite")
            clone_s = median_of(runs, [kdx, "--quiet", "clone", dat, clone, "--key", "1"],
                                lambda: remove(clone))
            vac_s = median_of(runs, lambda: sqlite_vacuum_into(sql, vac))
            ratio_row(rows, "`kdxutil clone --key 1`", n, clone_s, vac_s, "`VACUUM INTO`", 1.0)
            ratio_row(rows, "data file size after the clone", n, os.path.getsize(clone),
                      os.path.getsize(vac), "`VACUUM INTO`'s file", 1.1, unit="B")
            remove(clone, vac)
            idx, by_idx, by_sql = t("code.idx"), t("by-code.seq"), t("by-code-sqlite.seq")
            ix = median_of(runs, [kdx, "--quiet", "index", dat, idx, "--segment", KEYS_SEGMENT],
                           lambda: remove(idx))
            sv = median_of(runs, [kdx, "--quiet", "save", dat, by_idx, "--index", idx],
                           lambda: remove(by_idx))
            phases = []
            for _ in range(runs):
                sqlite_drop_code_index(sql)
                phases.append(sqlite_index_and_select(sql, by_sql))
            ci, sel = median([p[0] for p in phases]), median([p[1] for p in phases])
            both = median([p[0] + p[1] for p in phases])
            ratio_row(rows, f"`kdxutil index --segment {KEYS_SEGMENT}` + `save --index`", n,
                      ix + sv, both, "`CREATE INDEX` + ordered `SELECT`", 1.0)
            ratio_row(rows, f"(`kdxutil index --segment {KEYS_SEGMENT}` alone)", n, ix, ci,
                      "`CREATE INDEX`", None)
            ratio_row(rows, "(`kdxutil save --index` alone)", n, sv, sel, "ordered `SELECT`",
                      None)
            scan = median_of(runs, lambda: sqlite_scan(sql, t("scan.seq")))
            ratio_row(rows, "(SQLite: the rows written out in table order, no index)", n, None,
                      scan, "table scan", None)
            ratio_row(rows, "(external index file size)", n, os.path.getsize(idx), None, "",
                      None, unit="B")
            if not same_bytes(by_idx, by_sql):
                print(f"run.py: at {n:,} records, kdxutil save --index and SQLite's ordered "
                      "SELECT wrote different files", file=sys.stderr, flush=True)
            remove(idx, by_idx, by_sql, t("scan.seq"), sql, out, old)
            if plain:
                lm = t("plain.lmdb")
                plain_s = median_of(runs, [plain, seq, lm], lambda: remove(lm))
                ratio_row(rows, "`kdxutil load` against plain LMDB's sorted puts", n, load,
                          plain_s, "plain LMDB", 1.3)
                ratio_row(rows, "(file size after the load, plain LMDB)", n,
                          os.path.getsize(dat), os.path.getsize(lm), "plain LMDB's file",
                          None, unit="B")
                remove(lm)
            remove(dat)
        sizes = sorted(per_record)
        if len(sizes) > 1:
            lo, hi = sizes[0], sizes[-1]
            r = per_record[hi] / per_record[lo]
            rows.row([f"load time per record at {hi:,} against {lo:,}", "-",
                       f"{per_record[hi] * 1e6:.2f} us", f"{per_record[lo] * 1e6:.2f} us",
                       f"{r:.2f}x", "<= 1.1x", "yes" if r <= 1.1 else "NO"])
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def parse_cores(text):
    """The cores of --cores: "0-2" or "0,1,2"."""
    cores = set()
    for part in text.split(","):
        lo, _, hi = part.partition("-")
        cores.update(range(int(lo), int(hi or lo) + 1))
    return cores


def main():
    ap = argparse.ArgumentParser(
        description="Benchmarks of the library, kdxutil and the engine; see bench/README.md.",
        formatter_class=argparse.RawDescriptionHelpFormatter, epilog=KEYS_HELP)
    ap.add_argument("--runs", type=int, default=3, help="runs per figure, their median (3)")
    ap.add_argument("--skip-peers", action="store_true", help="leave out the other stores")
    ap.add_argument("--only", choices=["save", "load", "copy", "index", "engine", "keys"],
                    help="one benchmark (default: all but keys and engine)")
    ap.add_argument("--build-dir", help="time this build tree as it is, without building it")
    ap.add_argument("--before-dir", help="folder of an older build's kdxutil (engine, keys)")
    ap.add_argument("--engine-sizes", default="1000000,4000000,10000000",
                    help="record counts of --only engine")
    ap.add_argument("--kdxutil", help="kdxutil of --only keys (default: BUILD/kdxutil, "
                    "BUILD being --build-dir or build/native)")
    ap.add_argument("--lmdb-load", help="the plain LMDB program of --only keys (default: "
                    "lmdb_plain_load beside kdxutil)")
    ap.add_argument("--records", default="1000000",
                    help="record counts of --only keys, comma-separated (1000000)")
    ap.add_argument("--cores", default="0-2",
                    help="pin every run to these cores, as taskset -c does (0-2)")
    ap.add_argument("--no-pin", action="store_true", help="do not pin")
    a = ap.parse_args()
    if a.no_pin:
        a.cores = None
    else:
        os.sched_setaffinity(0, parse_cores(a.cores))
    global BUILD
    if a.build_dir:
        BUILD = os.path.abspath(a.build_dir)
    if a.only == "keys":
        a.kdxutil = a.kdxutil or os.path.join(BUILD, "kdxutil")
        a.records = [int(x) for x in a.records.split(",")]
        keys_benchmark(a)
        return
    if not have("hyperfine"):
        sys.exit("run.py: hyperfine is needed")
    if not a.build_dir:
        run(["cmake", "--build", "--preset", "native"], cwd=ROOT, stdout=subprocess.DEVNULL)
    os.makedirs(OUT, exist_ok=True)
    if a.only == "engine":
        sizes = [int(x) for x in a.engine_sizes.split(",")]
        engine_benchmark(a.runs, a.before_dir and os.path.abspath(a.before_dir), sizes)
        return
    prepare_inputs()
    if not a.skip_peers and a.only != "index":
        fill_peer_stores()
    if a.only in (None, "save"):
        save_benchmark(a.runs, not a.skip_peers)
    if a.only in (None, "load"):
        load_benchmark(a.runs, not a.skip_peers)
    if a.only in (None, "copy"):
        copy_benchmark(a.runs, not a.skip_peers)
    if a.only in (None, "index"):
        index_benchmark(a.runs, not a.skip_peers)


if __name__ == "__main__":
    # A stop by SIGTERM ends as Ctrl-C does: the running command is killed
    # and the temporary files are removed; the rows printed stay.
    import signal
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(130)
