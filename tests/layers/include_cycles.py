#!/usr/bin/env python3
"""Fails when two units of our code include each other, however long the way round.

A unit is a header with its source file (x.h and x.cpp), so a file that includes its own
header is no circle. Layers keep folders apart; this keeps files inside one folder apart too.
usage: include_cycles.py <source root>
"""
import os
import re
import subprocess
import sys

root = sys.argv[1]
files = set(subprocess.check_output(["git", "-C", root, "ls-files"], text=True).split())
include = re.compile(r'\s*#\s*include\s+"([^"]+)"')


def unit(path):
    return os.path.splitext(path)[0]


graph = {}
for path in files:
    if not path.endswith((".h", ".cpp")) or not os.path.exists(os.path.join(root, path)):
        continue
    with open(os.path.join(root, path), errors="replace") as f:
        for line in f:
            m = include.match(line)
            if m and m.group(1) in files and unit(m.group(1)) != unit(path):
                graph.setdefault(unit(path), set()).add(unit(m.group(1)))

cycles = []
state = {}


def visit(node, stack):
    state[node] = "open"
    stack.append(node)
    for nxt in sorted(graph.get(node, ())):
        if state.get(nxt) == "open":
            cycles.append(stack[stack.index(nxt):] + [nxt])
        elif nxt not in state:
            visit(nxt, stack)
    stack.pop()
    state[node] = "done"


sys.setrecursionlimit(10000)
for node in sorted(graph):
    if node not in state:
        visit(node, [])
for cycle in cycles:
    print("include circle: " + " -> ".join(cycle))
print(f"{len(graph)} units read, {len(cycles)} include circles")
sys.exit(1 if cycles else 0)
