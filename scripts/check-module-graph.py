#!/usr/bin/env python3
"""Holds every include of Core/Source against the module graph the configure step wrote
(<build>/ModuleGraph.txt, see zt_declare_module_files in cmake/ZeltoraneModules.cmake).

A file of Core/Source belongs to the target whose folders or named files hold it. It may include
what its own target owns and what the target's links reach: the targets it links, then, from
each of those, the targets their interfaces pass on (a private link of a library brings it to the
link, not its headers to the dependants). An include of anything else runs against the declared
graph: it hides an arrow that the CMake lists do not show (and does not compile, see below). The
check names each such include with its file and line and fails, before the build that would stop
at the first of them; it fails too on a file of Core/Source that no target owns, on an include the
graph cannot place, and on cycles between the targets' includes or links.

The same ownership gives each target the headers it exports: --stage-headers FOLDER makes
FOLDER/<target>/<path> a link to each header of Core/Source that the target owns and removes the
links no target owns any more. The configure step runs it and gives each target its own folder
as its include folder instead of the whole source root, so that an include the links do not reach
fails to compile as well.

  check-module-graph.py --graph build/ModuleGraph.txt [--source Core/Source]
  check-module-graph.py --graph build/ModuleGraph.txt --stage-headers build/ModuleHeaders
"""

import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inl", ".ipp")
HEADER_SUFFIXES = (".h", ".hpp", ".inl", ".ipp")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


class Target:
    def __init__(self, name):
        self.name = name
        self.dirs = []
        self.excludes = []
        self.files = []
        self.links = []
        self.interface = []


def read_graph(path):
    targets = {}
    current = None
    with open(path, encoding="utf-8") as graph:
        for number, line in enumerate(graph, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            word, _, value = line.partition(" ")
            if word == "module":
                if value in targets:
                    raise SystemExit(f"{path}:{number}: the target {value} is declared twice")
                current = targets[value] = Target(value)
            elif current is None:
                raise SystemExit(f"{path}:{number}: '{word}' before any 'module' line")
            elif word == "dir":
                current.dirs.append(value.strip("/"))
            elif word == "exclude":
                current.excludes.append(value.strip("/"))
            elif word == "file":
                current.files.append(value)
            elif word == "link":
                current.links.append(value)
            elif word == "public":
                current.interface.append(value)
            else:
                raise SystemExit(f"{path}:{number}: unknown line '{line}'")
    return targets


def below(path, folder):
    return folder == "" or path == folder or path.startswith(folder + "/")


class Owners:
    """Which target owns a path relative to the source root."""

    def __init__(self, targets):
        self.by_file = {}
        self.folders = []
        self.problems = []
        for target in targets.values():
            for name in target.files:
                if name in self.by_file and self.by_file[name] != target.name:
                    self.problems.append(f"{name}: named by both {self.by_file[name]} and {target.name}")
                self.by_file[name] = target.name
            for folder in target.dirs:
                self.folders.append((folder, target))

    def owner(self, path):
        if path in self.by_file:
            return self.by_file[path]
        best = None
        for folder, target in self.folders:
            if not below(path, folder):
                continue
            if any(below(path, excluded) for excluded in target.excludes):
                continue
            if best is None or len(folder) > len(best[0]):
                best = (folder, target)
            elif len(folder) == len(best[0]) and target is not best[1]:
                self.problems.append(f"{path}: held by both {best[1].name} and {target.name}")
        return best[1].name if best else None


def reach(targets, name):
    """The targets whose headers a source of `name` may include."""
    seen = {name}
    pending = [link for link in targets[name].links if link in targets]
    while pending:
        link = pending.pop()
        if link in seen:
            continue
        seen.add(link)
        pending.extend(next_link for next_link in targets[link].interface if next_link in targets)
    return seen


def cycles(arrows):
    """The strongly connected groups of more than one target (Tarjan's algorithm)."""
    index = {}
    low = {}
    stack = []
    on_stack = set()
    groups = []
    counter = [0]

    def visit(node):
        # Iterative, so that a deep graph cannot reach the interpreter's recursion limit.
        work = [(node, iter(sorted(arrows.get(node, ()))))]
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        while work:
            current, successors = work[-1]
            advanced = False
            for successor in successors:
                if successor not in index:
                    index[successor] = low[successor] = counter[0]
                    counter[0] += 1
                    stack.append(successor)
                    on_stack.add(successor)
                    work.append((successor, iter(sorted(arrows.get(successor, ())))))
                    advanced = True
                    break
                if successor in on_stack:
                    low[current] = min(low[current], index[successor])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[current])
            if low[current] == index[current]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == current:
                        break
                if len(group) > 1:
                    groups.append(sorted(group))

    for node in sorted(arrows):
        if node not in index:
            visit(node)
    return sorted(groups)


def source_files(root):
    for folder, subfolders, names in os.walk(root):
        subfolders.sort()
        for name in sorted(names):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def resolve(root, including, written):
    """The path below the root that an include names, or None when it names no file there (a
    system or third-party header). A quoted include is looked for beside its file first, as the
    compiler does; a generated message header stands for its .proto file."""
    candidates = []
    if written[0] == '"':
        candidates.append(os.path.normpath(os.path.join(os.path.dirname(including), written[1])))
    candidates.append(os.path.normpath(written[1]))
    for candidate in candidates:
        if candidate.startswith(".."):
            continue
        candidate = candidate.replace(os.sep, "/")
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
        if candidate.endswith(".pb.h"):
            proto = candidate[: -len(".pb.h")] + ".proto"
            if os.path.isfile(os.path.join(root, proto)):
                return proto
    return None


def check(root, targets):
    """Returns (findings, counts): each finding one line naming a file; the counts for the
    summary."""
    owners = Owners(targets)
    reaches = {name: reach(targets, name) for name in targets}
    findings = []
    against = []
    include_arrows = {}
    includes_between = 0
    for path in source_files(root):
        owner = owners.owner(path)
        if owner is None:
            findings.append(f"{path}: no target of the module graph owns this file")
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                included = resolve(root, path, (match.group(1), match.group(2)))
                if included is None:
                    continue
                included_owner = owners.owner(included)
                if included_owner is None:
                    findings.append(f"{path}:{number}: includes {included}, which no target owns")
                    continue
                if included_owner == owner:
                    continue
                includes_between += 1
                include_arrows.setdefault(owner, set()).add(included_owner)
                if included_owner not in reaches[owner]:
                    against.append((path, number, included, owner, included_owner))
    findings.extend(owners.problems)
    link_arrows = {name: {link for link in target.links if link in targets}
                   for name, target in targets.items()}
    counts = {
        "targets": len(targets),
        "between": includes_between,
        "include_cycles": cycles(include_arrows),
        "link_cycles": cycles(link_arrows),
    }
    return findings, against, counts


def stage_headers(root, targets, folder):
    """Links FOLDER/<target>/<path> to every header the target owns; returns the problems (a
    header no target owns, two targets holding one), and stages nothing then."""
    owners = Owners(targets)
    wanted = {}
    problems = []
    for path in source_files(root):
        if not path.endswith(HEADER_SUFFIXES):
            continue
        owner = owners.owner(path)
        if owner is None:
            problems.append(f"{path}: no target of the module graph owns this file")
            continue
        wanted[os.path.join(folder, owner, path)] = os.path.abspath(os.path.join(root, path))
    problems.extend(owners.problems)
    if problems:
        return problems
    # Only what changed is touched, so that a configure step leaves the headers' times (which the
    # build's dependency files name by these links) alone.
    for current, subfolders, names in os.walk(folder, topdown=False):
        for name in names:
            link = os.path.join(current, name)
            if not os.path.islink(link) or wanted.get(link) != os.readlink(link):
                os.remove(link)
        for name in subfolders:
            inner = os.path.join(current, name)
            if not os.path.islink(inner) and not os.listdir(inner):
                os.rmdir(inner)
    for name in targets:
        os.makedirs(os.path.join(folder, name), exist_ok=True)
    for link, real in wanted.items():
        if not os.path.islink(link):
            os.makedirs(os.path.dirname(link), exist_ok=True)
            os.symlink(real, link)
    return []


def main(arguments):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--graph", required=True, help="the ModuleGraph.txt of a configured build")
    parser.add_argument("--source", default=os.path.join(os.path.dirname(__file__), "..", "Core", "Source"))
    parser.add_argument("--stage-headers", metavar="FOLDER",
                        help="link each target's headers below FOLDER/<target> and check nothing")
    options = parser.parse_args(arguments)
    if not os.path.isfile(options.graph):
        print(f"no module graph at {options.graph}: configure the build first", file=sys.stderr)
        return 2
    root = os.path.normpath(options.source)
    targets = read_graph(options.graph)
    if options.stage_headers:
        problems = stage_headers(root, targets, os.path.normpath(options.stage_headers))
        for line in problems:
            print(f"error: {line}", file=sys.stderr)
        return 1 if problems else 0
    findings, against, counts = check(root, targets)
    pairs = sorted({(entry[3], entry[4]) for entry in against})

    for line in findings:
        print(f"error: {line}")
    for path, number, included, owner, included_owner in against:
        print(f"error: {path}:{number}: includes {included} of {included_owner}, which the links"
              f" of {owner} do not reach (declare the dependency or move the header)")
    for group in counts["link_cycles"]:
        print(f"error: the targets {', '.join(group)} link one another round")

    print(f"module graph: {counts['targets']} targets; {counts['between']} includes between targets")
    print(f"includes against the declared graph: {len(against)} in {len(pairs)} pairs of targets")
    include_cycles = counts["include_cycles"]
    print(f"cycles between targets: {len(include_cycles)}"
          + "".join(f"\n  {' <-> '.join(group)}" for group in include_cycles))
    for owner, included_owner in pairs:
        count = sum(1 for entry in against if (entry[3], entry[4]) == (owner, included_owner))
        print(f"  {owner} -> {included_owner}: {count}")
    # Cycles between the includes need an include against the graph (the links have none), so
    # those errors above already cover them.
    return 1 if findings or against or counts["link_cycles"] else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
