import glob
import os
import subprocess
import sys

import pytest

import zeltorane_native


def test_version_and_doc():
    assert zeltorane_native.__version__ == "0.8.12"
    assert zeltorane_native.__doc__ == "Zeltorane Python binding - native module"


def _module_file():
    return zeltorane_native.__file__


def _other_interpreters():
    """CPython interpreters of another minor version than the one running the tests."""
    own = f"{sys.version_info.major}.{sys.version_info.minor}"
    candidates = set(glob.glob("/usr/bin/python3.[0-9]*"))
    candidates.update(glob.glob("/usr/local/bin/python3.[0-9]*"))
    candidates.update(glob.glob(os.path.expanduser("~/.pyenv/versions/3.*/bin/python3")))
    found = []
    for path in sorted(candidates):
        if path.endswith("-config") or not os.access(path, os.X_OK):
            continue
        try:
            version = subprocess.run(
                [path, "-c", "import sys; print('%d.%d' % sys.version_info[:2])"],
                capture_output=True, text=True, timeout=30, check=True,
            ).stdout.strip()
        except (OSError, subprocess.SubprocessError):
            continue
        if version != own:
            found.append((path, version))
    return found


def test_other_minor_version_is_refused():
    others = _other_interpreters()
    if not others:
        pytest.skip("no CPython of another minor version is installed on this machine")
    own = f"{sys.version_info.major}.{sys.version_info.minor}"
    loader = (
        "import importlib.machinery, importlib.util, sys\n"
        "path = sys.argv[1]\n"
        "loader = importlib.machinery.ExtensionFileLoader('zeltorane_native', path)\n"
        "spec = importlib.util.spec_from_file_location('zeltorane_native', path, loader=loader)\n"
        "try:\n"
        "    importlib.util.module_from_spec(spec)\n"
        "except ImportError as error:\n"
        "    print(error)\n"
        "    sys.exit(3)\n"
        "print('loaded')\n"
    )
    # A sanitizer build of the module loads only with the sanitizer's runtime preloaded, which
    # the run's wrapper gives the interpreter.
    wrapper = [os.environ["ZELTORANE_SANITIZER_WRAPPER"]] if os.environ.get(
        "ZELTORANE_SANITIZER_WRAPPER") else []
    reached_check = 0
    for path, version in others:
        result = subprocess.run([*wrapper, path, "-c", loader, _module_file()],
                                capture_output=True, text=True, timeout=60)
        # Every other interpreter must refuse the module; one whose C API lacks a symbol the
        # module uses refuses it in the dynamic loader, before the module's own check runs.
        assert result.returncode == 3, (path, result.stdout, result.stderr)
        message = result.stdout.strip()
        if "undefined symbol" in message:
            continue
        reached_check += 1
        assert message.startswith(
            f"Python version mismatch: module was compiled for Python {own}, "
            f"but the interpreter version is incompatible: {version}."), message
        assert message.endswith("."), message
    if reached_check == 0:
        pytest.skip("every other installed CPython refused the module in its dynamic loader")


def test_file_system_is_made_only_by_linking():
    with pytest.raises(TypeError):
        zeltorane_native.FileSystem()
