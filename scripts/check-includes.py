#!/usr/bin/env python3
"""The include graph of the project's own sources goes one way.

Reads the #include lines of every .cpp and .h. A header and the .cpp of the
same name are one unit. Fails (exit 1) on an include into a higher layer
than the including folder's, on any circle of units, which it prints with
the include lines that close it, and on a host-specific include outside the
platform layer.
  scripts/check-includes.py [ROOT]   ROOT: the source tree (default: ..)
"""

import os
import re
import sys

# Rank of each top folder: a folder includes its own files and those of
# lower ranks. Folders of the same rank (the two programs) do not include
# each other. The tests may include anything.
RANKS = {
    "platform": 0,  # platform/linux and platform/windows are platform too
    "box": 1,
    "common": 2,
    "sim": 2,  # the simulated board: on box and platform only, nothing of the programs
    "link": 3,
    "tarvik": 4,
    "veltar": 4,
    "data": 4,  # the build's help file tool
    "cmake": 4,  # the layer checks' empty program
    "tests": 5,
}
SOURCE = re.compile(r"\.(cpp|h)$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SYSTEM_INCLUDE = re.compile(r"^\s*#\s*include\s+<([^>]+)>")
# Only the platform layer meets the host: elsewhere a system header must be
# one of the C++ library's (<cstdio>, <string>), and the host folders'
# headers are the platform's own. The tests may drive the host directly.
HOST_FOLDERS = ("platform/linux/", "platform/windows/")
HOST_FREE_EXEMPT = ("platform", "tests")
# Libraries a folder is built on, beside the C++ library: the simulated
# board runs on simavr's (it is Linux-only and built only where simavr is).
LIBRARY_HEADERS = {"sim": ("simavr/",)}


def host_header(name):
    """A system header that is the host's, not the C++ library's."""
    return name.endswith(".h") or "/" in name


def sources(root):
    for top in sorted(RANKS):
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if SOURCE.search(name):
                    yield os.path.relpath(os.path.join(folder, name), root)


def unit(path):
    return SOURCE.sub("", path)


def folder(path):
    return path.split("/", 1)[0]


def resolve(root, including, target):
    # The project includes by the path from the tree's root; a name beside
    # the including file is the compiler's first try.
    beside = os.path.normpath(os.path.join(os.path.dirname(including), target))
    if os.path.isfile(os.path.join(root, beside)):
        return beside
    if os.path.isfile(os.path.join(root, target)):
        return os.path.normpath(target)
    return None


def circles(edges):
    """Strongly connected components of more than one unit (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]

    def visit(start):
        # Iterative, so that a long chain does not reach the recursion limit.
        work = [(start, iter(sorted(edges.get(start, ()))))]
        index[start] = low[start] = counter[0]
        counter[0] += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is not None:
                if child not in index:
                    index[child] = low[child] = counter[0]
                    counter[0] += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(edges.get(child, ())))))
                elif child in on_stack:
                    low[node] = min(low[node], index[child])
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    found.append(sorted(component))

    for node in sorted(edges):
        if node not in index:
            visit(node)
    return found


def cycle_in(component, edges):
    """One circle through the component's first unit, found breadth-first."""
    members = set(component)
    start = component[0]
    came_from = {start: None}
    queue = [start]
    while queue:
        node = queue.pop(0)
        for child in sorted(edges.get(node, ())):
            if child == start:
                path = [node]
                while came_from[path[-1]] is not None:
                    path.append(came_from[path[-1]])
                return list(reversed(path)) + [start]
            if child in members and child not in came_from:
                came_from[child] = node
                queue.append(child)
    return component + [start]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..")
    failures = []
    edges = {}  # unit -> {unit: "file:line" of one include that makes the edge}
    for path in sources(root):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, 1):
                where = f"{path}:{number}"
                system = SYSTEM_INCLUDE.match(line)
                if (
                    system
                    and folder(path) not in HOST_FREE_EXEMPT
                    and host_header(system.group(1))
                    and not system.group(1).startswith(LIBRARY_HEADERS.get(folder(path), ()))
                ):
                    failures.append(
                        f"{where}: {folder(path)}/ includes the host's <{system.group(1)}>: "
                        f"that belongs behind a platform header"
                    )
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = resolve(root, path, match.group(1))
                if target is None:
                    failures.append(f'{where}: "{match.group(1)}" is no file of the tree')
                    continue
                source_folder, target_folder = folder(path), folder(target)
                if target_folder not in RANKS:
                    failures.append(f"{where}: {target} is in no layer")
                elif source_folder not in HOST_FREE_EXEMPT and target.startswith(HOST_FOLDERS):
                    failures.append(
                        f"{where}: {source_folder}/ includes {target} of one host: "
                        f"that belongs behind a platform header"
                    )
                elif source_folder != target_folder and source_folder != "tests":
                    if RANKS[target_folder] >= RANKS[source_folder]:
                        failures.append(
                            f"{where}: {source_folder}/ includes {target} of a layer "
                            f"that is not below it"
                        )
                if unit(target) != unit(path):
                    edges.setdefault(unit(path), {}).setdefault(unit(target), where)
    for component in circles(edges):
        path = cycle_in(component, edges)
        lines = [f"  {a} -> {b} ({edges[a][b]})" for a, b in zip(path, path[1:])]
        if len(component) > len(path) - 1:
            lines.append("  (units that all reach each other: " + ", ".join(component) + ")")
        failures.append("circle: " + " -> ".join(path) + "\n" + "\n".join(lines))
    for failure in failures:
        print(failure, file=sys.stderr)
    if failures:
        return 1
    units = len({unit(p) for p in sources(root)})
    print(
        f"includes: {units} units, none includes a higher layer, no circle, "
        f"none above the platform includes the host"
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
