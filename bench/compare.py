#!/usr/bin/env python3
"""Runs vdl_bench and prints a Markdown table of rates and ratios.

Each workload is run against our driver and its peers in the same process,
on the same data. The table shows the absolute rates (records per second)
and, for every peer, the ratio ours / peer: above 1 we are faster, below 1
slower. The JSON of the run is written beside the table's output.

    bench/compare.py [--bench PATH] [--json FILE] [-- vdl_bench flags...]
    bench/compare.py --records=100000
    bench/compare.py --from-json results.json      # table of an earlier run

Flags that are not this script's own are handed to vdl_bench.
"""

import argparse
import json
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


def table(report):
    found = rates(report)
    context = report.get("context", {})
    lines = ["records: %s, batch: %s, date: %s" % (context.get("records", "?"), context.get("batch", "?"),
                                                   context.get("date", "?")), ""]
    header = ["| workload | ours | sqlite | lmdb | raw read | ours/sqlite | ours/lmdb | ours/raw read |",
              "|---|---:|---:|---:|---:|---:|---:|---:|"]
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
        lines.append("| %s (%s) | %s | %s |" % (workload, title, " | ".join(cells), " | ".join(ratios)))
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
                 "higher is better for us. Syncs are disk syncs per committed transaction.")
    if notes:
        lines.append("")
        lines.append("Not measured:")
        lines.extend("- " + n for n in notes)
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0], allow_abbrev=False)
    parser.add_argument("--bench", default=default_bench(), help="the vdl_bench binary")
    parser.add_argument("--json", default="bench-results.json", help="where the run's JSON goes")
    parser.add_argument("--from-json", help="print the table of an earlier run's JSON instead of running")
    args, passthrough = parser.parse_known_args()
    passthrough = [a for a in passthrough if a != "--"]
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
