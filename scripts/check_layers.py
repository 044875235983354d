#!/usr/bin/env python3
"""Checks that the product code's folders include one another only downwards.

Every #include "folder/..." line of the product code is an edge between two folders (and so is
an #include <folder/...> that names a product folder). The table below says which folders each
folder may include; an edge that is not in it fails the check with the file, the line and the
edge, and so does any cycle between folders. Tests, benchmarks, the demo stand-ins, the
command-line tools and the fuzz targets sit on top of everything and are not scanned.

Usage: check_layers.py [--root DIR] [--graph] [--unit FOLDER/SUB ...]
  --root   the source tree to scan (default: the repository this script lives in)
  --graph  prints the folder graph ("folder -> included folders") instead of checking it
  --unit   counts a sub-folder as a folder of its own (for graphs of older trees)
Exit status: 0 when every include follows the table, 1 when one does not, 2 on a usage error.
"""

import argparse
import os
import re
import sys

# Which folders each product folder may include, lowest layers first. A folder always includes
# itself. Keep the table acyclic: the check refuses to run on a table with a cycle.
LAYERS = {
    "platform": [],
    "logger": ["platform"],
    "thread": ["platform", "logger"],
    "core": ["platform", "logger"],
    "util": ["platform", "logger"],
    "toolkit": ["platform", "logger"],
    "http": ["platform", "logger", "thread", "core", "util"],
    "nettool": ["platform", "logger", "thread", "core", "util", "http"],
    "reporting": ["platform", "logger", "thread", "core", "util", "http", "nettool"],
    "peer": ["platform", "logger", "thread", "core", "util", "http"],
    "download": ["platform", "logger", "thread", "core", "util", "http", "reporting", "peer"],
    "Updater": ["platform", "logger", "thread", "core", "util", "http", "nettool", "reporting",
                "download"],
    "ui": ["platform", "logger", "thread", "core", "util", "toolkit", "http", "nettool",
           "reporting", "download", "Updater"],
    "app": ["platform", "logger", "thread", "core", "util", "toolkit", "http", "nettool",
            "reporting", "peer", "download", "Updater", "ui"],
}

# Top-level folders that are not product code.
NOT_PRODUCT = {"tests", "bench", "demo", "tools", "fuzz", "docs", "scripts", "cmake"}

SOURCE_SUFFIXES = (".h", ".hh", ".hpp", ".c", ".cc", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s+([<"])([^">]+)[">]')


def find_cycles(graph):
    """Returns the strongly connected groups of more than one folder (Tarjan), each sorted."""
    index = {}
    low = {}
    stack = []
    on_stack = set()
    groups = []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(graph.get(node, ())):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            group = []
            while True:
                top = stack.pop()
                on_stack.discard(top)
                group.append(top)
                if top == node:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return groups


def cycle_path(graph, group):
    """One closed path through |group|, e.g. ["logger", "thread", "logger"]."""
    members = set(group)
    start = group[0]
    # Breadth-first from the start back to itself, staying inside the group.
    previous = {}
    frontier = [start]
    while frontier:
        following = []
        for node in frontier:
            for nxt in sorted(graph.get(node, ())):
                if nxt not in members:
                    continue
                if nxt == start:
                    path = [start]
                    walk = node
                    while walk != start:
                        path.append(walk)
                        walk = previous[walk]
                    path.append(start)
                    path.reverse()
                    return path
                if nxt not in previous:
                    previous[nxt] = node
                    following.append(nxt)
        frontier = following
    return group + [group[0]]


def unit_of(path, units):
    """The folder a repository path belongs to: the longest unit that prefixes it, or None."""
    best = None
    for unit in units:
        if path == unit or path.startswith(unit + "/"):
            if best is None or len(unit) > len(best):
                best = unit
    return best


def scan(root, units):
    """Yields (file, line number, including unit, included path, quoted) for every include."""
    for top in sorted(os.listdir(root)):
        top_path = os.path.join(root, top)
        if top.startswith(".") or top.startswith("build") or top in NOT_PRODUCT:
            continue
        if not os.path.isdir(top_path):
            continue
        for folder, dirs, files in os.walk(top_path):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                full = os.path.join(folder, name)
                rel = os.path.relpath(full, root).replace(os.sep, "/")
                with open(full, encoding="utf-8", errors="replace") as source:
                    for number, text in enumerate(source, 1):
                        match = INCLUDE.match(text)
                        if match:
                            yield (rel, number, unit_of(rel, units) or top, match.group(2),
                                   match.group(1) == '"')


def main(argv):
    parser = argparse.ArgumentParser(description="Checks the include layers of the product code.")
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument("--graph", action="store_true")
    parser.add_argument("--unit", action="append", default=[])
    args = parser.parse_args(argv)

    table_cycles = find_cycles({k: set(v) for k, v in LAYERS.items()})
    if table_cycles:
        print("check_layers: the layer table itself has a cycle: %s" % table_cycles)
        return 2
    root = os.path.abspath(args.root)
    if not os.path.isdir(root):
        print("check_layers: no such folder: %s" % root)
        return 2

    units = set(LAYERS) | set(args.unit)
    graph = {}
    first_seen = {}  # (from, to) -> "file:line", the first include that makes the edge
    problems = []
    unknown_folders = set()
    for rel, number, source_unit, included, quoted in scan(root, units):
        if "/" not in included:
            continue  # a file beside the including one, or a system header
        target_unit = unit_of(included, units)
        where = "%s:%d" % (rel, number)
        if target_unit is None and not quoted:
            continue  # a system or library header such as <curl/curl.h>
        if target_unit is None:
            top = included.split("/", 1)[0]
            if top in NOT_PRODUCT:
                problems.append("%s: includes \"%s\": product code may not include %s/"
                                % (where, included, top))
            elif os.path.isdir(os.path.join(root, top)):
                problems.append("%s: includes \"%s\": folder %s/ is not in the layer table"
                                % (where, included, top))
            continue
        if source_unit not in LAYERS and not args.graph:
            if source_unit not in unknown_folders:
                unknown_folders.add(source_unit)
                problems.append("%s: folder %s/ is not in the layer table" % (where, source_unit))
            continue
        graph.setdefault(source_unit, set())
        if target_unit == source_unit:
            continue
        graph[source_unit].add(target_unit)
        first_seen.setdefault((source_unit, target_unit), where)
        allowed = LAYERS.get(source_unit)
        if allowed is not None and target_unit in LAYERS and target_unit not in allowed:
            problems.append("%s: includes \"%s\": %s -> %s goes against the layer table"
                            % (where, included, source_unit, target_unit))

    if args.graph:
        for unit in sorted(graph, key=str.lower):
            print("%s -> %s" % (unit, " ".join(sorted(graph[unit], key=str.lower)) or "(nothing)"))
        for group in find_cycles(graph):
            print("cycle: %s" % " -> ".join(cycle_path(graph, group)))
        return 0

    for group in find_cycles(graph):
        path = cycle_path(graph, group)
        edges = ", ".join("%s -> %s (%s)" % (a, b, first_seen[(a, b)])
                          for a, b in zip(path, path[1:]))
        problems.append("folder cycle %s: %s" % (" -> ".join(path), edges))

    for problem in problems:
        print(problem)
    if problems:
        print("check_layers: %d problem(s); the table of layers is in scripts/check_layers.py"
              % len(problems))
        return 1
    print("check_layers: %d folders, every include follows the layers" % len(graph))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
