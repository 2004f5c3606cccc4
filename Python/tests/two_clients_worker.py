"""One client of the two-client tests, in a process of its own (multiprocessing "spawn"): a
zeltorane_native Daemon with its own folders, linked to the filespace by name, driven by the
test over a pipe. Each request is (command, arguments); each answer ("ok", value) or ("error",
type name, text, seconds, details), the details being the names of the error's classes and, for
an OSError, its errno, strerror and filename. A request None ends the worker."""

import os
import signal
import time


def _daemon(state, settings):
    import zeltorane_native
    state["daemon"] = zeltorane_native.Daemon(settings)
    return True


def link(state, token, filespace_name, **mode):
    """Starts (unless started already), signs in and links; `mode` is link_filespace's snapshot
    or all_snapshots."""
    daemon = state["daemon"]
    if not daemon.is_running():
        daemon.start()
    signed_in = daemon.authenticate(token)
    state["linked"] = (signed_in["workspace_id"], filespace_name)
    state["fs"] = daemon.link_filespace(signed_in["workspace_id"], filespace_name, "", "/", **mode)
    return os.getpid()


def relink(state, **mode):
    """Unlinks (when still linked) and links the same filespace again in the given mode."""
    daemon = state["daemon"]
    state.pop("fs", None)
    if daemon.is_linked():
        daemon.unlink_filespace()
    workspace_id, filespace_name = state["linked"]
    state["fs"] = daemon.link_filespace(workspace_id, filespace_name, "", "/", **mode)


def write(state, path, data):
    fs = state["fs"]
    handle = fs.open(path, "w")
    try:
        fs.write(handle, data)
    finally:
        fs.close(handle)


def pattern(seed, size):
    """The bytes a test writes for (seed, size): the same in every process."""
    import random
    return random.Random(seed).randbytes(size)


def write_pattern(state, path, seed, size):
    """Writes pattern(seed, size) as one file (open, write, close) without sending it over the
    pipe; returns once close has returned."""
    write(state, path, pattern(seed, size))


def digest(state, path):
    """(size listed, SHA-256 of the content read) of the file, or None when there is no entry."""
    import hashlib
    fs = state["fs"]
    if not fs.file_exists(path):
        return None
    return fs.get_entry(path)["size"], hashlib.sha256(read(state, path)).hexdigest()


def read(state, path):
    fs = state["fs"]
    handle = fs.open(path, "r")
    try:
        return fs.read(handle)
    finally:
        fs.close(handle)


def open_file(state, path, mode, lock_type=""):
    return state["fs"].open(path, mode, lock_type)


def write_handle(state, handle, data, offset=0):
    return state["fs"].write(handle, data, offset)


def close(state, handle):
    state["fs"].close(handle)


def lock_range(state, handle, offset, length, kind):
    return state["fs"].lock_byte_range(handle, offset, length, kind, blocking=False)


def lock_range_interrupted(state, handle, offset, length, kind):
    """A blocking range lock that the test interrupts: tells the test that the wait begins, then
    answers ("interrupted" or "locked" or "refused", seconds waited)."""
    started = time.monotonic()
    try:
        state["connection"].send(("waiting",))
        locked = state["fs"].lock_byte_range(handle, offset, length, kind, blocking=True)
        return ("locked" if locked else "refused", time.monotonic() - started)
    except KeyboardInterrupt:
        return ("interrupted", time.monotonic() - started)


def fs_call_interrupted(state, method, *arguments):
    """A FileSystem call that the test interrupts, as lock_range_interrupted: answers
    ("interrupted" or "returned", seconds waited)."""
    started = time.monotonic()
    try:
        state["connection"].send(("waiting",))
        getattr(state["fs"], method)(*arguments)
        return ("returned", time.monotonic() - started)
    except KeyboardInterrupt:
        return ("interrupted", time.monotonic() - started)


def names(state, path):
    return sorted(entry["name"] for entry in state["fs"].read_dir(path))


def exists(state, path):
    fs = state["fs"]
    return fs.file_exists(path) or fs.dir_exists(path)


def file_id(state, path):
    return state["fs"].get_entry(path)["file_id"]


def fs_call(state, method, *arguments):
    return getattr(state["fs"], method)(*arguments)


def sync(state):
    state["fs"].sync_all()


def hook(state, name, *arguments, **keywords):
    import zeltorane_native_testing
    return getattr(zeltorane_native_testing, name)(state["daemon"], *arguments, **keywords)


def connect_call(state, method, *arguments, **keywords):
    """A method of the daemon's Connect object, asked for once and then kept (also across an
    unlink, so that a test sees what a kept object answers)."""
    if "connect" not in state:
        state["connect"] = state["daemon"].get_connect()
    return getattr(state["connect"], method)(*arguments, **keywords)


def same_connect(state):
    """Whether two get_connect calls hand out one Python object."""
    daemon = state["daemon"]
    return daemon.get_connect() is daemon.get_connect()


def daemon_call(state, method, *arguments):
    return getattr(state["daemon"], method)(*arguments)


def daemon_call_warned(state, method, *arguments):
    """(result, [(category name, message)]) of the Daemon call, with the warnings it gave."""
    import warnings
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = getattr(state["daemon"], method)(*arguments)
    return result, [(warning.category.__name__, str(warning.message)) for warning in caught]


def unlink_and_stop(state):
    daemon = state["daemon"]
    daemon.unlink_filespace()
    daemon.stop()


COMMANDS = {function.__name__: function for function in (
    link, relink, write, write_pattern, digest, read, open_file, write_handle, close, lock_range,
    lock_range_interrupted, fs_call_interrupted, names, exists, file_id,
    fs_call, sync, hook, connect_call, same_connect, daemon_call, daemon_call_warned,
    unlink_and_stop)}


def _details(error):
    details = {"kinds": [kind.__name__ for kind in type(error).__mro__]}
    if isinstance(error, OSError):
        details.update(errno=error.errno, strerror=error.strerror, filename=error.filename)
    return details


def serve(connection, settings):
    # Ctrl-C raises KeyboardInterrupt here as in an interactive program, whatever the test run
    # was started with: a process started in the background of a shell without job control
    # ignores SIGINT, and a spawned worker inherits that, so the interrupted calls would never
    # hear of the signal the tests send.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    state = {"connection": connection}
    _daemon(state, settings)
    while True:
        request = connection.recv()
        if request is None:
            break
        command, arguments = request[0], request[1]
        keywords = request[2] if len(request) > 2 else {}
        started = time.monotonic()
        try:
            connection.send(("ok", COMMANDS[command](state, *arguments, **keywords)))
        # SystemExit too: the module raises it for a native TerminateClientException, and the
        # test is the one to see it.
        except (Exception, SystemExit) as error:  # handed to the test, which raises it there
            connection.send(("error", type(error).__name__, str(error),
                             time.monotonic() - started, _details(error)))
    if "daemon" in state and state["daemon"].is_running():
        state["daemon"].stop()
    connection.close()
