#!/usr/bin/env python3
"""Runs vdl_bench and prints a Markdown table of rates and ratios.

Each workload is run against our driver and its peers in the same process,
on the same data. The table shows the absolute rates (records per second)
and, for every peer, the ratio ours / peer: above 1 we are faster, below 1
slower. The JSON of the run is written beside the table's output.

    bench/compare.py [--bench PATH] [--json FILE] [-- vdl_bench flags...]
    bench/compare.py --records=100000
    bench/compare.py --from-json results.json      # table of an earlier run
    bench/compare.py --scale                       # N = 100,000 and 1,000,000
    bench/compare.py --scale --with-10m            # and 10,000,000 (long)

Flags that are not this script's own are handed to vdl_bench.

The call floor (call_floor/ours: FILE_RECORDSf on the open table, the
cheapest call through the entry) is the unit of the "x floor" column: our
time per record divided by the time of one such call.
"""

import argparse
import json
import math
import os
import subprocess
import sys

WORKLOADS = [
    ("bulk_add", "bulk add, 64-byte records, two keys"),
    ("durable_add", "add, synced every batch"),
    ("keyed_get", "get by unique key, random order"),
    ("scan_key_order", "full scan in text-key order"),
    ("scan_file_order", "full scan in file order"),
    ("key_rebuild", "rebuild both keys"),
    ("memo_add", "add with a 1 KiB memo"),
]
PEERS = ["sqlite", "lmdb", "raw_read"]
STORES = ["ours", "sqlite", "lmdb"]
# Workloads that load a fresh store and report the size of its files.
SIZE_WORKLOADS = [("bulk_add", "records"), ("memo_add", "records with a 1 KiB memo")]
SCALE_RECORDS = [100000, 1000000]
LARGEST_SCALE = 10000000
# Durable transactions: rates and disk syncs per committed transaction.
TXN_WORKLOADS = [("txn_add_1", "1 add"), ("txn_add_10", "10 adds"), ("txn_add_100", "100 adds")]
TXN_PEERS = ["ours", "ours_shared", "ours_each_write", "sqlite", "lmdb"]


def default_bench():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    return os.path.join(root, "build", "release", "bench", "vdl_bench")


def run(bench, json_path, passthrough):
    command = [bench, "--benchmark_format=console", "--benchmark_out_format=json",
               "--benchmark_out=" + json_path] + passthrough
    print("running:", " ".join(command), file=sys.stderr)
    subprocess.run(command, check=True, stdout=sys.stderr)


def sync_counts(report):
    """Maps (workload, peer) to the syncs_per_txn counter, where reported."""
    found = {}
    for b in report.get("benchmarks", []):
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"]).split("/")
        if len(name) >= 2 and "syncs_per_txn" in b:
            found[(name[0], name[1])] = b["syncs_per_txn"]
    return found


def counters(report, name):
    """Maps (workload, peer) to the counter `name`, where reported."""
    found = {}
    for b in report.get("benchmarks", []):
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        parts = b.get("run_name", b["name"]).split("/")
        if len(parts) >= 2 and name in b:
            found[(parts[0], parts[1])] = b[name]
    return found


def floor_seconds(found):
    """Seconds of one call at the call floor, or None when not measured."""
    floor, _ = found.get(("call_floor", "ours"), (None, None))
    return 1.0 / floor if floor else None


def rates(report):
    """Maps (workload, peer) to (items per second, error text or None).

    With repetitions the median aggregate is used; a plain run has one
    entry per benchmark."""
    found = {}
    for b in report.get("benchmarks", []):
        aggregate = b.get("aggregate_name")
        if b.get("run_type") == "aggregate" and aggregate != "median":
            continue
        name = b.get("run_name", b["name"]).split("/")
        if len(name) < 2:
            continue
        key = (name[0], name[1])
        if b.get("run_type") == "iteration" and key in found and found[key][2] == "median":
            continue
        if b.get("error_occurred"):
            found[key] = (None, b.get("error_message", "skipped"), aggregate)
        else:
            found[key] = (b.get("items_per_second"), None, aggregate)
    return {k: (v[0], v[1]) for k, v in found.items()}


def rate_text(value):
    if value is None:
        return "-"
    for unit, scale in (("G", 1e9), ("M", 1e6), ("k", 1e3)):
        if value >= scale:
            return "%.2f%s/s" % (value / scale, unit)
    return "%.1f/s" % value


def ratio_text(ours, peer):
    if not ours or not peer:
        return "-"
    r = ours / peer
    return "%.2f" % r if r >= 0.1 else "%.3f" % r


def multiple_text(ours, floor):
    if not ours or not floor:
        return "-"
    return "%.1f" % ((1.0 / ours) / floor)


def context_line(report):
    context = report.get("context", {})
    cores = context.get("cores", context.get("num_cpus", "?"))
    load = context.get("load_avg")
    load_text = ", load: %s" % " ".join("%.1f" % x for x in load) if load else ""
    return "records: %s, batch: %s, cores: %s%s, date: %s" % (
        context.get("records", "?"), context.get("batch", "?"), cores, load_text, context.get("date", "?"))


def size_lines(report):
    """The stores' file sizes after each loading workload."""
    sizes = counters(report, "file_bytes")
    rows = []
    for workload, title in SIZE_WORKLOADS:
        values = [sizes.get((workload, store)) for store in STORES]
        if all(v is None for v in values):
            continue
        ours = values[0]
        cells = ["-" if v is None else "%.1f MB" % (v / 1e6) for v in values]
        ratios = ["-" if not ours or not v else "%.2f" % (ours / v) for v in values[1:]]
        rows.append("| %s (%s) | %s | %s |" % (workload, title, " | ".join(cells), " | ".join(ratios)))
    if not rows:
        return []
    return ["", "| files after the load | ours | sqlite | lmdb | ours/sqlite size | ours/lmdb size |",
            "|---|---:|---:|---:|---:|---:|"] + rows


def table(report):
    found = rates(report)
    floor = floor_seconds(found)
    lines = [context_line(report), ""]
    if floor:
        lines.append("call floor (FILE_RECORDSf on the open table): %.0f ns per call" % (floor * 1e9))
        lines.append("")
    header = ["| workload | ours | sqlite | lmdb | raw read | ours/sqlite | ours/lmdb | ours/raw read | x floor |",
              "|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
    notes = []
    for workload, title in WORKLOADS:
        ours, ours_error = found.get((workload, "ours"), (None, None))
        if ours_error:
            notes.append("%s/ours: %s" % (workload, ours_error))
        cells = [rate_text(ours)]
        ratios = []
        for peer in PEERS:
            value, error = found.get((workload, peer), (None, None))
            if error:
                notes.append("%s/%s: %s" % (workload, peer, error))
            cells.append(rate_text(value))
            ratios.append(ratio_text(ours, value))
        if all(c == "-" for c in cells) and not ours_error:
            continue  # not run (filtered out)
        if header:
            lines.extend(header)
            header = None
        lines.append("| %s (%s) | %s | %s | %s |" % (workload, title, " | ".join(cells), " | ".join(ratios),
                                                 multiple_text(ours, floor)))
    lines.extend(size_lines(report))
    syncs = sync_counts(report)
    txn_lines = []
    for workload, title in TXN_WORKLOADS:
        cells = []
        for peer in TXN_PEERS:
            value, error = found.get((workload, peer), (None, None))
            if error:
                notes.append("%s/%s: %s" % (workload, peer, error))
            count = syncs.get((workload, peer))
            cells.append("%s, %s syncs" % (rate_text(value), "-" if count is None else "%.1f" % count))
        if all(c.startswith("-, -") for c in cells):
            continue
        txn_lines.append("| %s (%s) | %s |" % (workload, title, " | ".join(cells)))
    if txn_lines:
        lines.append("")
        lines.append("| durable transactions | " + " | ".join(TXN_PEERS) + " |")
        lines.append("|---|" + "---:|" * len(TXN_PEERS))
        lines.extend(txn_lines)
    lines.append("")
    lines.append("Rates are records per second (gets per second for keyed_get); ratios are ours / peer, "
                 "higher is better for us. x floor is our time per record (per get) in calls at the call floor. "
                 "Syncs are disk syncs per committed transaction. File sizes are bytes on disk after the load.")
    if notes:
        lines.append("")
        lines.append("Not measured:")
        lines.extend("- " + n for n in notes)
    return "\n".join(lines)


def scale_table(reports):
    """Cost per record against N for every workload and store, and the
    stores' file sizes per record: `reports` maps N to a run's JSON."""
    sizes = sorted(reports)
    lines = ["## Scale", "", context_line(reports[sizes[-1]]), ""]
    head = "| workload | store | " + " | ".join("ns/record at %s" % format(n, ",") for n in sizes)
    head += " | growth %s to %s | log growth |" % (format(sizes[0], ","), format(sizes[-1], ","))
    lines.append(head)
    lines.append("|---|---|" + "---:|" * (len(sizes) + 2))
    log_growth = math.log(sizes[-1]) / math.log(sizes[0]) if len(sizes) > 1 else 1.0
    found = {n: rates(reports[n]) for n in sizes}
    for workload, _ in [("call_floor", "")] + WORKLOADS:
        for store in STORES + ["raw_read"]:
            per_record = []
            for n in sizes:
                value, _ = found[n].get((workload, store), (None, None))
                per_record.append(1e9 / value if value else None)
            if all(v is None for v in per_record):
                continue
            cells = ["-" if v is None else "%.1f" % v for v in per_record]
            first, last = per_record[0], per_record[-1]
            growth = "%.2f" % (last / first) if first and last else "-"
            lines.append("| %s | %s | %s | %s | %.2f |" % (workload, store, " | ".join(cells), growth, log_growth))
    lines.append("")
    lines.append("| files after the load | store | " + " | ".join("bytes/record at %s" % format(n, ",") for n in sizes)
                 + " |")
    lines.append("|---|---|" + "---:|" * len(sizes))
    for workload, title in SIZE_WORKLOADS:
        per = {n: counters(reports[n], "bytes_per_record") for n in sizes}
        for store in STORES:
            cells = [per[n].get((workload, store)) for n in sizes]
            if all(c is None for c in cells):
                continue
            lines.append("| %s (%s) | %s | %s |" % (workload, title, store,
                                                    " | ".join("-" if c is None else "%.1f" % c for c in cells)))
    lines.append("")
    lines.append("Growth is the cost per record at the largest N over that at the smallest; log growth is what "
                 "a cost growing with log N would show (the ratio of the logarithms). A growth well above it "
                 "is growth that is not logarithmic.")
    return "\n".join(lines)


def scale(args, passthrough):
    counts = SCALE_RECORDS + ([LARGEST_SCALE] if args.with_10m else [])
    passthrough = [a for a in passthrough if not a.startswith("--records")]
    reports = {}
    base, ext = os.path.splitext(args.json)
    for n in counts:
        path = "%s-%d%s" % (base, n, ext or ".json")
        if not args.from_json:
            run(args.bench, path, ["--records=%d" % n] + passthrough)
        with open(path) as f:
            reports[n] = json.load(f)
        print(table(reports[n]))
        print()
    print(scale_table(reports))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0], allow_abbrev=False)
    parser.add_argument("--bench", default=default_bench(), help="the vdl_bench binary")
    parser.add_argument("--json", default="bench-results.json", help="where the run's JSON goes")
    parser.add_argument("--from-json", help="print the table of an earlier run's JSON instead of running "
                        "(with --scale: any value; the runs' files named after --json are read)")
    parser.add_argument("--scale", action="store_true",
                        help="run every workload at N = 100,000 and 1,000,000 and print the cost per record against N")
    parser.add_argument("--with-10m", action="store_true", help="with --scale, also run N = 10,000,000")
    args, passthrough = parser.parse_known_args()
    passthrough = [a for a in passthrough if a != "--"]
    if args.scale:
        scale(args, passthrough)
        return
    if args.from_json:
        path = args.from_json
    else:
        path = args.json
        run(args.bench, path, passthrough)
        print("JSON of the run: " + path, file=sys.stderr)
    with open(path) as f:
        report = json.load(f)
    print(table(report))


if __name__ == "__main__":
    main()
