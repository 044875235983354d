#!/usr/bin/env python3
"""Turns the benchmark's raw runs into the results table.

usage: summarize.py RESULTS_TSV MACHINE_TXT LIMITS_TSV [LINK_STATS_TSV]
RESULTS_TSV lines:    case tool run wall_s user_s sys_s peak_rss_kib exit_code md5_ok
LIMITS_TSV lines:     case seconds [target_seconds]   (the least time the rate limits allow, for
                      throttled cases and long links; on long links also the target wall time)
LINK_STATS_TSV lines: case tool run connections requests long_pauses longest_pause_ms
                      (what the link emulator saw of each run)
Prints Markdown: the machine, medians with min and max per case and tool, and the ratios of
mini_fetch to every other tool and to the bound.
"""
import statistics
import sys
from collections import defaultdict

SUBJECT = "mini_fetch"


def load(path):
    runs = defaultdict(list)
    status = {}
    with open(path) as f:
        for line in f:
            p = line.split()
            if len(p) != 9:
                continue
            case, tool = p[0], p[1]
            wall, user, sys_, rss = float(p[3]), float(p[4]), float(p[5]), int(p[6])
            ok = p[7] == "0"
            status.setdefault((case, tool), []).append((ok, p[8]))
            if ok:
                runs[(case, tool)].append((wall, user + sys_, rss / 1024.0))
    return runs, status


def spread(values, fmt):
    return (fmt % statistics.median(values)) + " (" + (fmt % min(values)) + "–" + (fmt % max(values)) + ")"


def main():
    runs, status = load(sys.argv[1])
    limits = {}
    targets = {}
    with open(sys.argv[3]) as f:
        for line in f:
            p = line.split()
            if len(p) >= 2:
                limits[p[0]] = float(p[1])
            if len(p) >= 3:
                targets[p[0]] = float(p[2])
    link = defaultdict(list)
    if len(sys.argv) > 4:
        with open(sys.argv[4]) as f:
            for line in f:
                p = line.split()
                if len(p) == 7:
                    link[(p[0], p[1])].append((int(p[3]), int(p[4]), int(p[5]), float(p[6])))
    out = ["## Machine", "", "```", open(sys.argv[2]).read().rstrip(), "```", ""]
    cases = []
    for case, _ in status:
        if case not in cases:
            cases.append(case)
    for case in cases:
        out += ["## " + case, ""]
        if case in limits:
            out += ["Time three connections at the limit need: %.2f s" % limits[case], ""]
        if case in targets:
            out += ["Target wall time (bound + two round trips + one block at the link rate): %.2f s"
                    % targets[case], ""]
        out += ["| tool | wall s | CPU s (user+sys) | peak RSS MiB | runs ok | MD5 |",
                "|---|---|---|---|---|---|"]
        tools = [t for (c, t) in status if c == case]
        for tool in tools:
            st = status[(case, tool)]
            good = runs.get((case, tool), [])
            md5 = next((m for _, m in st if m != "-"), "-")
            if good:
                walls, cpus, rsss = zip(*good)
                out.append("| %s | %s | %s | %s | %d/%d | %s |" % (
                    tool, spread(walls, "%.2f"), spread(cpus, "%.2f"), spread(rsss, "%.1f"),
                    len(good), len(st), md5))
            else:
                out.append("| %s | failed | | | 0/%d | %s |" % (tool, len(st), md5))
        subject = runs.get((case, SUBJECT))
        if subject:
            sw = statistics.median(r[0] for r in subject)
            sc = statistics.median(r[1] for r in subject)
            out += ["", "Ratios of %s to each peer (medians; below 1 means %s is better):" % (SUBJECT, SUBJECT), "",
                    "| peer | wall | CPU |", "|---|---|---|"]
            for tool in tools:
                other = runs.get((case, tool))
                if tool == SUBJECT or not other:
                    continue
                ow = statistics.median(r[0] for r in other)
                oc = statistics.median(r[1] for r in other)
                out.append("| %s | %.2f | %s |" % (tool, sw / ow if ow else float("nan"),
                                                   "%.2f" % (sc / oc) if oc > 0 else "n/a"))
            if case in limits:
                out.append("| rate-limit bound | %.2f | |" % (sw / limits[case]))
            if case in targets:
                out.append("| target | %.2f | |" % (sw / targets[case]))
        seen = [t for t in tools if link.get((case, t))]
        if seen:
            out += ["", "What the link emulator saw per run (medians; pauses are gaps longer than half a "
                    "round trip between two sends to the client on one connection):", "",
                    "| tool | connections | requests | long pauses | longest pause ms |",
                    "|---|---|---|---|---|"]
            for tool in seen:
                conns, reqs, pauses, longest = zip(*link[(case, tool)])
                out.append("| %s | %g | %g | %g | %.0f |" % (
                    tool, statistics.median(conns), statistics.median(reqs),
                    statistics.median(pauses), statistics.median(longest)))
        out.append("")
    print("\n".join(out))


if __name__ == "__main__":
    main()
