"""The include check of the module graph (scripts/check-module-graph.py) on small trees of its
own: what it lets pass, what it names, and what it refuses to read."""

import importlib.util
import os
import textwrap

import pytest

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "check-module-graph.py")


def load_check():
    found = importlib.util.spec_from_file_location("check_module_graph", SCRIPT)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


check = load_check()

# Low links nothing; Mid links Low and passes it on; Top links Mid. Hidden links Low privately
# (a static library's private link reaches its dependants wrapped in $<LINK_ONLY:...>, which the
# graph leaves out of "public"). Sub is a folder of Mid's with a target of its own; Proto owns a
# .proto file whose generated header the others include.
GRAPH = """\
module Low
dir Low
module Mid
dir Mid
exclude Mid/Sub
link Low
public Low
module Sub
dir Mid/Sub
link Mid
public Mid
module Top
dir Top
link Mid
link Proto
link Boost::headers
public Mid
module Hidden
dir Hidden
link Low
module UsesHidden
dir UsesHidden
link Hidden
public Hidden
module Proto
file Low/Messages.proto
"""


def make_tree(root, files, graph=GRAPH):
    source = root / "Source"
    for path, text in files.items():
        (source / path).parent.mkdir(parents=True, exist_ok=True)
        (source / path).write_text(textwrap.dedent(text))
    (root / "ModuleGraph.txt").write_text(graph)
    return source


def run(root, source, *extra):
    return check.main(["--graph", str(root / "ModuleGraph.txt"), "--source", str(source), *extra])


BASE = {
    "Low/Low.h": "#pragma once\n#include <vector>\n",
    "Low/Messages.proto": "syntax = \"proto3\";\n",
    "Mid/Mid.h": '#include "Low/Low.h"\n#include "Helper.h"\n',
    "Mid/Helper.h": "#pragma once\n",
    "Mid/Sub/Sub.cpp": '#include "../Mid.h"\n#include "Mid/Sub/Sub.h"\n',
    "Mid/Sub/Sub.h": "#pragma once\n",
    "Top/Top.cpp": '#include "Top/Top.h"\n#include "Mid/Mid.h"\n#include "Low/Low.h"\n'
                   '#include "Low/Messages.pb.h"\n#include <boost/asio.hpp>\n#include "Absent.h"\n',
    "Top/Top.h": "#pragma once\n",
    "Hidden/Hidden.h": '#include "Low/Low.h"\n',
    "UsesHidden/UsesHidden.cpp": '#include "Hidden/Hidden.h"\n',
}


def test_a_tree_whose_includes_follow_its_links_passes(tmp_path, capsys):
    # Through a link passed on (Top -> Mid -> Low), a folder of another target's folder (Sub in
    # Mid), a sibling and a parent named relative to the file, a generated header's .proto, and
    # headers of no target (the system's, a missing one).
    source = make_tree(tmp_path, BASE)
    assert run(tmp_path, source) == 0
    out = capsys.readouterr().out
    assert "includes against the declared graph: 0 in 0 pairs of targets" in out
    assert "cycles between targets: 0" in out


@pytest.mark.parametrize("path, text, named", [
    # A target that links nothing of the other.
    ("Low/Bad.cpp", '#include "Top/Top.h"\n',
     "Low/Bad.cpp:1: includes Top/Top.h of Top, which the links of Low do not reach"),
    # A private link brings no headers to the dependants.
    ("UsesHidden/Bad.cpp", '#include <vector>\n#include "Low/Low.h"\n',
     "UsesHidden/Bad.cpp:2: includes Low/Low.h of Low, which the links of UsesHidden do not reach"),
    # The parent's target does not reach the folder excluded from it.
    ("Mid/Bad.h", '#include "Sub/Sub.h"\n',
     "Mid/Bad.h:1: includes Mid/Sub/Sub.h of Sub, which the links of Mid do not reach"),
    # A generated header counts as its .proto file's target's.
    ("Mid/Messages.cpp", '#include "Low/Messages.pb.h"\n',
     "Mid/Messages.cpp:1: includes Low/Messages.proto of Proto, which the links of Mid do not reach"),
])
def test_an_include_the_links_do_not_reach_is_named_and_fails(tmp_path, capsys, path, text, named):
    source = make_tree(tmp_path, {**BASE, path: text})
    assert run(tmp_path, source) == 1
    out = capsys.readouterr().out
    assert named in out
    assert "(0 known, 1 new)" in out


def test_includes_that_run_both_ways_are_counted_as_a_cycle(tmp_path, capsys):
    source = make_tree(tmp_path, {**BASE, "Low/Up.cpp": '#include "Top/Top.h"\n'})
    assert run(tmp_path, source) == 1
    out = capsys.readouterr().out
    assert "cycles between targets: 1\n  Low <-> Mid <-> Top" in out
    assert "  Low -> Top: 1" in out


def test_the_known_list_lets_its_includes_pass_and_only_shrinks(tmp_path, capsys):
    known = tmp_path / "known.txt"
    bad = {**BASE, "Low/Up.cpp": '#include "Top/Top.h"\n#include "Mid/Mid.h"\n'}
    source = make_tree(tmp_path, bad)
    assert run(tmp_path, source, "--known", str(known), "--write-known") == 0
    lines = [line for line in known.read_text().splitlines() if not line.startswith("#")]
    assert lines == ["Low -> Mid: Low/Up.cpp includes Mid/Mid.h",
                     "Low -> Top: Low/Up.cpp includes Top/Top.h"]
    capsys.readouterr()
    assert run(tmp_path, source, "--known", str(known)) == 0
    assert "(2 known, 0 new)" in capsys.readouterr().out

    # A new one beside the known fails, naming only the new one.
    (source / "Low/Up2.cpp").write_text('#include "Top/Top.h"\n')
    assert run(tmp_path, source, "--known", str(known)) == 1
    out = capsys.readouterr().out
    assert "error: Low/Up2.cpp:1: includes Top/Top.h" in out
    assert "Low/Up.cpp:1" not in out
    (source / "Low/Up2.cpp").unlink()

    # A known one mended and still listed fails until its line goes.
    (source / "Low/Up.cpp").write_text('#include "Top/Top.h"\n')
    assert run(tmp_path, source, "--known", str(known)) == 1
    assert ("no longer in the tree (remove the line): Low -> Mid: Low/Up.cpp includes Mid/Mid.h"
            in capsys.readouterr().out)


@pytest.mark.parametrize("files, graph, message", [
    # A file below no target's folder.
    ({**BASE, "Stray/Stray.h": "#pragma once\n"}, GRAPH,
     "error: Stray/Stray.h: no target of the module graph owns this file"),
    # Two targets claiming one folder.
    (BASE, GRAPH + "module Twin\ndir Low\n", "held by both Low and Twin"),
    # Links that run round.
    (BASE, GRAPH + "module A\nlink B\nmodule B\nlink A\n", "error: the targets A, B link one another round"),
])
def test_a_graph_that_cannot_place_every_file_fails(tmp_path, capsys, files, graph, message):
    source = make_tree(tmp_path, files, graph)
    assert run(tmp_path, source) == 1
    assert message in capsys.readouterr().out


@pytest.mark.parametrize("graph, message", [
    ("dir Low\n", "'dir' before any 'module' line"),
    ("module Low\nmodule Low\n", "the target Low is declared twice"),
    ("module Low\nowner Low\n", "unknown line 'owner Low'"),
])
def test_a_malformed_graph_is_refused_with_its_line(tmp_path, graph, message):
    source = make_tree(tmp_path, BASE, graph)
    with pytest.raises(SystemExit, match=message):
        run(tmp_path, source)


def test_a_build_not_configured_is_told_so(tmp_path, capsys):
    assert check.main(["--graph", str(tmp_path / "none.txt")]) == 2
    assert "configure the build first" in capsys.readouterr().err
