#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Prints the benchmark table from Google Benchmark JSON files.

One row per benchmark: the library path's time per call, its counterpart
(the row's label) and that counterpart's time per call, both measured
interleaved in the same run, their ratio and the target ratio. With
repetitions, the medians are shown. Any other counter of a row (seeks,
bytes, ...) is listed in its notes. Exits 1 if a benchmark failed.
"""

import json
import re
import sys

KNOWN = {"lib_ns", "ref_ns", "ratio", "target"}


def load(paths):
    rows = {}
    order = []
    failed = []
    for path in paths:
        try:
            with open(path) as f:
                data = json.load(f)
        except (OSError, ValueError):
            continue  # a binary whose rows were all filtered out
        for b in data.get("benchmarks", []):
            name = b.get("run_name", b["name"])
            if b.get("error_occurred"):
                failed.append((name, b.get("error_message", "")))
                continue
            kind = b.get("run_type", "iteration")
            if kind == "aggregate" and b.get("aggregate_name") != "median":
                continue
            if name not in rows:
                order.append(name)
                rows[name] = {"label": b.get("label", ""), "median": None, "runs": []}
            if kind == "aggregate":
                rows[name]["median"] = b
                if b.get("label"):
                    rows[name]["label"] = b["label"]
            else:
                rows[name]["runs"].append(b)
    return order, rows, failed


def fmt_ns(value):
    if value is None:
        return "-"
    if value >= 1e6:
        return "%.2f ms" % (value / 1e6)
    if value >= 1e3:
        return "%.2f us" % (value / 1e3)
    return "%.1f ns" % value


def fmt_extra(key, value):
    if abs(value) >= 100 or value == int(value):
        return "%s=%.0f" % (key, value)
    return "%s=%.3g" % (key, value)


def main(argv):
    order, rows, failed = load(argv[1:])
    table = [("benchmark", "library", "counterpart", "counterpart time", "ratio", "target", "", "notes")]
    for name in order:
        row = rows[name]
        b = row["median"] or (row["runs"][0] if row["runs"] else None)
        if b is None:
            continue
        lib = b.get("lib_ns")
        ref = b.get("ref_ns")
        ratio = b.get("ratio")
        target = b.get("target", 0) or 0
        verdict = ""
        if ratio is not None and target:
            verdict = "ok" if ratio <= target else "MISS"
        extras = [fmt_extra(k, v) for k, v in b.items()
                  if k not in KNOWN and isinstance(v, (int, float)) and not isinstance(v, bool)
                  and k not in ("iterations", "real_time", "cpu_time", "repetitions", "repetition_index",
                                "threads", "family_index", "per_family_instance_index")]
        spread = ""
        ratios = [r["ratio"] for r in row["runs"] if "ratio" in r]
        if len(ratios) > 1:
            spread = "ratio %.3f..%.3f" % (min(ratios), max(ratios))
        notes = " ".join(([spread] if spread else []) + extras)
        table.append((re.sub(r"/(manual_time|min_time:[^/]*|iterations:\d+)", "", name), fmt_ns(lib), row["label"] or "-", fmt_ns(ref),
                      "%.3f" % ratio if ratio is not None else "-",
                      ("<= %.2f" % target) if target else "report", verdict, notes))
    widths = [max(len(r[i]) for r in table) for i in range(len(table[0]))]
    for i, r in enumerate(table):
        print("  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip())
        if i == 0:
            print("  ".join("-" * w for w in widths))
    for name, message in failed:
        print("FAILED %s: %s" % (name, message))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
