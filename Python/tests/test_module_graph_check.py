"""The include check of the module graph (scripts/check-module-graph.py) on small trees of its
own: what it lets pass, what it names, and what it refuses to read."""

import importlib.util
import json
import os
import shlex
import textwrap

import pytest

ROOT = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(ROOT, "scripts", "check-module-graph.py")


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
    assert "includes against the declared graph: 1 in 1 pairs of targets" in out


def test_includes_that_run_both_ways_are_counted_as_a_cycle(tmp_path, capsys):
    source = make_tree(tmp_path, {**BASE, "Low/Up.cpp": '#include "Top/Top.h"\n'})
    assert run(tmp_path, source) == 1
    out = capsys.readouterr().out
    assert "cycles between targets: 1\n  Low <-> Mid <-> Top" in out
    assert "  Low -> Top: 1" in out


def staged(folder):
    """Each link below the folder, relative to it, with what it points to."""
    return {str(link.relative_to(folder)): os.readlink(link)
            for link in sorted(folder.rglob("*")) if link.is_symlink()}


def test_each_target_exports_only_the_headers_it_owns(tmp_path):
    source = make_tree(tmp_path, BASE)
    trees = tmp_path / "ModuleHeaders"
    assert run(tmp_path, source, "--stage-headers", str(trees)) == 0
    real = str(source.resolve())
    assert staged(trees) == {
        "Hidden/Hidden/Hidden.h": f"{real}/Hidden/Hidden.h",
        "Low/Low/Low.h": f"{real}/Low/Low.h",
        "Mid/Mid/Helper.h": f"{real}/Mid/Helper.h",
        "Mid/Mid/Mid.h": f"{real}/Mid/Mid.h",
        "Sub/Mid/Sub/Sub.h": f"{real}/Mid/Sub/Sub.h",
        "Top/Top/Top.h": f"{real}/Top/Top.h",
    }
    # Every target has its folder, with headers or without (Proto's come from the generator).
    assert sorted(path.name for path in trees.iterdir()) == [
        "Hidden", "Low", "Mid", "Proto", "Sub", "Top", "UsesHidden"]


def test_staging_again_follows_the_tree_and_leaves_unchanged_links_alone(tmp_path):
    source = make_tree(tmp_path, BASE)
    trees = tmp_path / "ModuleHeaders"
    assert run(tmp_path, source, "--stage-headers", str(trees)) == 0
    kept = (trees / "Low/Low/Low.h").lstat().st_ino
    # A header removed, one added, one whose folder went to another target, a target gone, and a
    # stray file in the folder.
    (source / "Mid/Helper.h").unlink()
    (source / "Top/Extra.h").write_text("#pragma once\n")
    graph = GRAPH.replace("module Hidden\ndir Hidden\nlink Low\n", "module Hidden\nlink Low\n")
    graph = graph.replace("module UsesHidden\ndir UsesHidden\n", "module UsesHidden\ndir UsesHidden\ndir Hidden\n")
    graph = graph.replace("module Sub\ndir Mid/Sub\nlink Mid\npublic Mid\n", "")
    graph = graph.replace("exclude Mid/Sub\n", "")
    (tmp_path / "ModuleGraph.txt").write_text(graph)
    (trees / "Top/Stray.h").write_text("")
    assert run(tmp_path, source, "--stage-headers", str(trees)) == 0
    assert set(staged(trees)) == {"UsesHidden/Hidden/Hidden.h", "Low/Low/Low.h", "Mid/Mid/Mid.h",
                                  "Mid/Mid/Sub/Sub.h", "Top/Top/Top.h", "Top/Top/Extra.h"}
    assert not (trees / "Top/Stray.h").exists()
    assert not (trees / "Sub").exists()
    assert (trees / "Low/Low/Low.h").lstat().st_ino == kept


def test_staging_refuses_a_header_no_target_owns_and_links_nothing(tmp_path, capsys):
    source = make_tree(tmp_path, {**BASE, "Stray/Stray.h": "#pragma once\n"})
    trees = tmp_path / "ModuleHeaders"
    assert run(tmp_path, source, "--stage-headers", str(trees)) == 1
    assert "error: Stray/Stray.h: no target of the module graph owns this file" in capsys.readouterr().err
    assert not trees.exists()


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


def test_the_build_compiles_each_target_against_the_headers_its_links_reach():
    # The build these tests run from (the product module lies in <build>/python): no compile sees
    # the whole source root, the file store's own sources see the file store's headers and those
    # of what it links, and nothing of the file system above it.
    import zeltorane_native
    build = os.path.dirname(os.path.dirname(os.path.realpath(zeltorane_native.__file__)))
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as listing:
        commands = json.load(listing)
    source_root = os.path.join(ROOT, "Core", "Source")
    trees = os.path.join(build, "ModuleHeaders")
    file_store = None
    for entry in commands:
        words = shlex.split(entry["command"])
        folders = [os.path.realpath(word[2:]) for word in words if word.startswith("-I")]
        folders += [os.path.realpath(words[index + 1]) for index, word in enumerate(words[:-1])
                    if word in ("-I", "-isystem", "-iquote")]
        assert source_root not in folders, entry["file"]
        if "/FileStore/CMakeFiles/FileStore.dir/" in entry.get("output", entry["command"]):
            file_store = folders
    assert file_store is not None
    assert os.path.join(trees, "FileStore") in file_store
    assert os.path.join(trees, "BlockStore") in file_store
    assert os.path.join(trees, "FileSystem") not in file_store
