#!/usr/bin/env python3
"""Prints one line per goal of bench/goals.json from Google Benchmark JSON results.

A goal row: name, benchmark and reference ("bench_exe:benchmark name"), op (">=", "<=", "in"
with target [low, high], both included, or "report": the figure only, no target), target, metric ("rate": the ratio of throughputs; "time": the ratio of times per item, each
divided by its "per" count; "figure": the benchmark's own items_per_second, no reference).
"""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def load_goals():
    with open(os.path.join(HERE, "goals.json")) as f:
        return json.load(f)


def load_results(folder):
    results = {}
    for file in os.listdir(folder):
        if not file.endswith(".json"):
            continue
        exe = file[:-5]
        try:
            with open(os.path.join(folder, file)) as f:
                doc = json.load(f)
        except (OSError, ValueError):
            continue
        for b in doc.get("benchmarks", []):
            # A skipped run (no root, no coturn) counts as not measured.
            if b.get("run_type") == "aggregate" or b.get("error_occurred"):
                continue
            results[exe + ":" + b["name"]] = b
    return results


def seconds(b):
    unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
    return b["real_time"] * unit


def rate(b):
    for key in ("bytes_per_second", "items_per_second"):
        if key in b:
            return b[key]
    return 1.0 / seconds(b)


def value(goal, results):
    bench = results.get(goal["benchmark"])
    if bench is None:
        return None
    metric = goal.get("metric", "time")
    if metric == "figure":
        return rate(bench)
    ref = results.get(goal["reference"])
    if ref is None:
        return None
    if metric == "rate":
        return rate(bench) / rate(ref)
    return (seconds(bench) / goal.get("per", 1)) / (seconds(ref) / goal.get("reference_per", 1))


def matches(goal, word):
    """A filter word names a goal or its benchmark's executable (rendezvous: bench_rendezvous)."""
    return word in goal["name"] or word in goal["benchmark"].split(":")[0]


def main(argv):
    goals = load_goals()
    if len(argv) >= 3 and argv[0] == "--uses":
        exe, word = argv[1], argv[2]
        uses = any(matches(g, word) and (g["benchmark"].startswith(exe + ":") or
                   (g.get("reference") or "").startswith(exe + ":")) for g in goals)
        return 0 if uses else 1
    folder = argv[0]
    word = argv[2] if len(argv) >= 3 and argv[1] == "--filter" else ""
    results = load_results(folder)
    for goal in goals:
        if word and not matches(goal, word):
            continue
        v = value(goal, results)
        op, target = goal["op"], goal.get("target")
        if op == "report":
            print(f"goal {goal['name']}: " + ("not measured" if v is None else f"{v:.3g}") + " (reported)")
            continue
        if v is None:
            print(f"goal {goal['name']}: not measured (goal {op} {target}) short")
            continue
        if op == "in":
            met = target[0] <= v <= target[1]
            wanted = f"in {target[0]}-{target[1]}"
        else:
            met = v >= target if op == ">=" else v <= target
            wanted = f"{op} {target}"
        shown = f"{v:.3g}" if abs(v) < 1e6 else f"{v:.4g}"
        print(f"goal {goal['name']}: {shown} (goal {wanted}) {'met' if met else 'short'}")
        # Latency figures a benchmark reports as counters (p50, p99, max in microseconds).
        bench = results.get(goal["benchmark"], {})
        extra = sorted(k for k in bench if k.endswith("_us"))
        if extra:
            print("  " + " ".join(f"{k}={bench[k]:.3g}" for k in extra))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
