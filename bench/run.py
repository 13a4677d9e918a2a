#!/usr/bin/env python3
"""Save, load, copy and index benchmarks: the library against its floor,
and kdxutil against the dump, load, copy and index tools of other stores,
on the same records.

Builds with `cmake --build --preset native`, generates the inputs (fixed
seed) into build/bench/, times every case and prints one table per
benchmark. Other stores' tools that are not installed are skipped.

    bench/run.py [--runs N] [--skip-peers] [--only save|load|copy|index|engine] [--build-dir DIR]
                 [--before-dir DIR] [--engine-sizes 1000000,4000000,10000000]

--build-dir times the programs of another build tree as it is, without
building it (for before-and-after figures of a change). --only engine times
kdxutil stat, save and load of 1 M, 4 M and 10 M records of 100 bytes and of
the long set, with the kdxutil of --before-dir (an older build tree) beside
this one's, and their peak private memory.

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


def table(title, header, rows):
    print()
    print(title)
    widths = [max(len(str(r[i])) for r in [header] + rows) for i in range(len(header))]
    for r in [header] + rows:
        print("  ".join(str(c).rjust(w) if i else str(c).ljust(w)
                        for i, (c, w) in enumerate(zip(r, widths))))


def fmt(x):
    return "-" if x is None else f"{x:.3f}"


def rate(n, t):
    return "-" if not t else f"{n / t:,.0f}"


def save_benchmark(runs, peers):
    lines = run([os.path.join(BUILD, "save_bench"), "run", WORK, str(runs)],
                stdout=subprocess.PIPE, text=True).stdout.splitlines()
    kdx = os.path.join(BUILD, "kdxutil")
    names = [t[0] for t in peer_tools("small") if t[4] and have(t[1])] if peers else []
    rows, memory, dumps = [], [], {}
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
        rows.append([f"{s} {order}", ours, floor, ratio, fmt(cli)] +
                    [fmt(dumps[s, p]) for p in names] + [rate(n, float(ours)), rate(n, cli)])
        memory.append([f"{s} {order}", high, cap, size])
    table("Save (seconds; ratio = ours / floor; peers dump in their key order)",
          ["case", "KDXSave", "floor", "ratio", "kdxutil save"] + names +
          ["KDXSave rec/s", "kdxutil rec/s"], rows)
    table("Save memory (tracker entries in use at most, table capacity; output bytes)",
          ["case", "high water", "capacity", "bytes written"], memory)


def load_benchmark(runs, peers):
    lines = run([os.path.join(BUILD, "load_bench"), "run", WORK, str(runs)],
                stdout=subprocess.PIPE, text=True).stdout.splitlines()
    kdx = os.path.join(BUILD, "kdxutil")
    lb = os.path.join(BUILD, "load_bench")
    names = [t[0] for t in peer_tools("small") if t[3] and have(t[1])] if peers else []
    rows, memory = [], []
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
        rows.append([s, ours, floor, ratio, fmt(cli)] + [fmt(peer[p]) for p in names] +
                    [rate(n, float(ours)), rate(n, cli)])
        memory.append([s, high, cap])
    table("Load (seconds; ratio = ours / floor; every run starts from an empty store)",
          ["case", "KDXLoad", "floor", "ratio", "kdxutil load"] + names +
          ["KDXLoad rec/s", "kdxutil rec/s"], rows)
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
    rows, memory, copies = [], [], {}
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
        rows.append([f"{s} {order}", ours, floor, ratio, fmt(cli), fmt(clone)] +
                    [fmt(copies[s, p]) for p in names] + [rate(n, float(ours)), rate(n, clone)])
        memory.append([f"{s} {order}", high, cap])
    table("Copy (seconds; ratio = ours / floor; peers copy in their key order)",
          ["case", "KDXCopy", "floor", "ratio", "kdxutil copy", "kdxutil clone"] + names +
          ["KDXCopy rec/s", "clone rec/s"], rows)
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
    rows, memory = [], []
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
            rows.append([name, label, fmt(stat), fmt(save), fmt(save_key), fmt(load)])
            memory.append([name, label, f"{stat_mem:.1f}", f"{save_mem:.1f}", f"{size:.0f}"])
    table("Engine (seconds): kdxutil stat, save (physical, key 0) and load into a fresh file",
          ["set", "build", "stat", "save", "save --key 0", "load"], rows)
    table("Engine memory: peak private dirty MB of kdxutil stat and save; data file MB",
          ["set", "build", "stat", "save", "file"], memory)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--skip-peers", action="store_true")
    ap.add_argument("--only", choices=["save", "load", "copy", "index", "engine"])
    ap.add_argument("--build-dir")
    ap.add_argument("--before-dir")
    ap.add_argument("--engine-sizes", default="1000000,4000000,10000000")
    a = ap.parse_args()
    if not have("hyperfine"):
        sys.exit("run.py: hyperfine is needed")
    global BUILD
    if a.build_dir:
        BUILD = os.path.abspath(a.build_dir)
    else:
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
    main()
