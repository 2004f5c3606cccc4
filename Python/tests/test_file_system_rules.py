"""What a Python program can store through FileSystem, and how it is told no: data only through
a file opened for writing, names that every later call reaches again, and OSErrors that carry
their errno and the path the call was given."""

import errno

import pytest

import zeltorane_native

# The longest name a new entry may take, in bytes of UTF-8.
LONGEST_NAME = 64000


@pytest.fixture
def fs(tmp_path, web_service):
    daemon = zeltorane_native.Daemon({
        "memfs": "true",
        "ephemeral": "true",
        "webservice.url": web_service.url,
        "rootPath": str(tmp_path / "root"),
        "configPath": str(tmp_path / "config"),
        "restEndpoint": "127.0.0.1",
    })
    daemon.start()
    daemon.authenticate(web_service.fixture["token"])
    yield daemon.link_filespace(web_service.fixture["workspaceId"], "alpha", "", "/")
    daemon.stop()


def _write(fs, path, data):
    handle = fs.open(path, "w")
    fs.write(handle, data)
    fs.close(handle)


def _content(fs, path):
    handle = fs.open(path, "r")
    try:
        return fs.read(handle)
    finally:
        fs.close(handle)


def _names(fs, path="/"):
    return sorted(entry["name"] for entry in fs.read_dir(path))


def test_a_directory_takes_no_data_and_a_read_handle_changes_nothing(fs):
    fs.create_dir("/d")
    _write(fs, "/f", b"hello")
    for mode in ("w", "wb", "a", "r+"):
        with pytest.raises(IsADirectoryError) as raised:
            fs.open("/d", mode)
        assert (raised.value.errno, raised.value.filename) == (errno.EISDIR, "/d")
    with pytest.raises(IsADirectoryError):
        fs.open("/", "w")
    with pytest.raises(IsADirectoryError):
        fs.set_end_of_file("/d", 3)
    # Not for reading either, as Python's open refuses it.
    with pytest.raises(IsADirectoryError) as raised:
        fs.open("/d", "r")
    assert (raised.value.errno, raised.value.filename) == (errno.EISDIR, "/d")
    with pytest.raises(NotADirectoryError) as raised:
        fs.read_dir("/f")
    assert (raised.value.errno, raised.value.filename) == (errno.ENOTDIR, "/f")

    reading = fs.open("/f", "r")
    with pytest.raises(PermissionError) as raised:
        fs.write(reading, b"XY")
    assert raised.value.errno == errno.EACCES
    assert raised.value.strerror == "The file was not opened for writing."
    with pytest.raises(PermissionError):
        fs.set_end_of_file_by_handle(reading, 1)
    assert fs.read(reading) == b"hello"
    fs.close(reading)

    assert fs.get_entry("/d")["size"] == 0 and fs.read_dir("/d") == []
    assert _content(fs, "/f") == b"hello"


def test_repeated_separators_name_one_entry(fs):
    _write(fs, "//new", b"nine byte")
    fs.create_dir("//x")
    fs.create_dir("/x//y/")
    assert _names(fs) == ["new", "x"]
    assert _names(fs, "//x") == ["y"]
    assert _content(fs, "/new") == b"nine byte"
    fs.delete("///new")
    fs.delete_dir("//x", recursive=True)
    assert fs.read_dir("/") == []


def test_every_name_that_can_be_created_can_be_used(fs):
    for longest in ("a" * LONGEST_NAME, "\u0436" * (LONGEST_NAME // 2)):
        other = "b" + longest[1:]
        _write(fs, "/" + longest, b"data")
        assert _names(fs) == [longest]
        assert _content(fs, "/" + longest) == b"data"
        fs.move("/" + longest, "/" + other)
        assert _content(fs, "/" + other) == b"data"
        for create in (lambda path: fs.open(path, "w"), fs.create, fs.create_dir,
                       lambda path: fs.create_symlink("/" + other, path),
                       lambda path: fs.move("/" + other, path)):
            with pytest.raises(OSError) as raised:
                create("/" + longest + "c")
            assert type(raised.value) is OSError
            assert raised.value.errno == errno.ENAMETOOLONG
            assert raised.value.strerror == "The name is too long."
        assert _names(fs) == [other]
        fs.delete("/" + other)
        assert fs.read_dir("/") == []


def test_a_path_holding_nul_is_refused_before_the_file_system_sees_it(fs):
    _write(fs, "/keep", b"kept")
    for call in (lambda: fs.open("/keep\0x", "w"), lambda: fs.delete("/keep\0"),
                 lambda: fs.create_dir("/d\0"), lambda: fs.move("/keep", "/k\0"),
                 lambda: fs.create_symlink("/keep\0", "/l"), lambda: fs.read_dir("/\0"),
                 lambda: fs.get_entry("/keep\0"), lambda: fs.set_end_of_file("/keep\0", 0)):
        with pytest.raises(ValueError, match="^embedded null byte$"):
            call()
    assert _names(fs) == ["keep"] and _content(fs, "/keep") == b"kept"


def test_os_errors_carry_errno_and_the_paths_the_call_was_given(fs):
    fs.create_dir("/d")
    fs.create_dir("/d/e")
    _write(fs, "/f", b"x")
    cases = [
        (lambda: fs.open("/missing", "r"), FileNotFoundError, errno.ENOENT,
         'The path is invalid.: "/missing"', "/missing", None),
        (lambda: fs.create_dir("/d"), FileExistsError, errno.EEXIST,
         "There is a directory already present.", "/d", None),
        (lambda: fs.delete_dir("/d"), OSError, errno.ENOTEMPTY, "The directory is not empty.",
         "/d", None),
        (lambda: fs.move("/nope", "/d/z"), FileNotFoundError, errno.ENOENT,
         'The path is invalid.: "/nope"', "/nope", "/d/z"),
        (lambda: fs.create_symlink("/f", "/d/e"), FileExistsError, errno.EEXIST,
         "There is a directory already present.", "/f", "/d/e"),
    ]
    for call, python_type, number, message, filename, filename2 in cases:
        with pytest.raises(OSError) as raised:
            call()
        error = raised.value
        assert type(error) is python_type
        assert (error.errno, error.strerror, error.filename, error.filename2) == (
            number, message, filename, filename2)


def test_a_listed_entry_says_what_its_own_lookup_says_for_every_kind(fs):
    # The listing's dictionaries and get_entry's come from one builder that leaves False and 0 as
    # a shared template holds them: every kind must still show its own flags, type and counts.
    fs.create_dir("/kinds")
    _write(fs, "/kinds/empty", b"")
    _write(fs, "/kinds/full", b"twelve bytes")
    fs.create_dir("/kinds/sub")
    fs.create_symlink("/kinds/full", "/kinds/link")
    expected = {
        "empty": ("file", True, False, False, 0),
        "full": ("file", True, False, False, 12),
        "sub": ("dir", False, True, False, 0),
        "link": ("link", False, False, True, None),
    }
    listed = {entry["name"]: entry for entry in fs.read_dir("/kinds")}
    assert sorted(listed) == sorted(expected)
    for name, (kind, is_file, is_dir, is_link, size) in expected.items():
        entry = listed[name]
        assert entry == fs.get_entry(f"/kinds/{name}"), name
        assert list(entry)[:2] == ["name", "size"] and len(entry) == 17, name
        assert (entry["type"], entry["is_file"], entry["is_dir"], entry["is_link"]) == (
            kind, is_file, is_dir, is_link), name
        assert (entry["is_root"], entry["is_share"]) == (False, False), name
        if size is not None:
            assert entry["size"] == size, name
        for key in ("size", "creation_time", "update_time", "unix_mode", "windows_attributes",
                    "unix_uid", "unix_gid", "snapshot_id", "file_id_external"):
            assert type(entry[key]) is int, (name, key)
        assert entry["file_id"] and isinstance(entry["file_id"], str), name
    assert listed["full"]["update_time"] > 0


def _refused(call, python_type, number, filename):
    with pytest.raises(OSError) as raised:
        call()
    error = raised.value
    assert (type(error), error.errno, error.filename) == (python_type, number, filename)


def test_paths_are_refused_as_the_os_functions_refuse_them_and_nothing_is_made(fs):
    fs.create_dir("/dir")
    _write(fs, "/f", b"hello")
    fs.create_symlink("/f", "/to-f")
    fs.create_symlink("/nothere", "/dangling")
    cases = [
        # A trailing slash names a directory.
        (lambda: fs.open("/d/", "w"), IsADirectoryError, errno.EISDIR, "/d/"),
        (lambda: fs.open("/d/", "r"), FileNotFoundError, errno.ENOENT, "/d/"),
        (lambda: fs.open("/f/", "r"), NotADirectoryError, errno.ENOTDIR, "/f/"),
        (lambda: fs.open("/f/", "w"), NotADirectoryError, errno.ENOTDIR, "/f/"),
        (lambda: fs.open("/dir/", "w"), IsADirectoryError, errno.EISDIR, "/dir/"),
        # A directory is not opened as a file, for reading either.
        (lambda: fs.open("/dir", "r"), IsADirectoryError, errno.EISDIR, "/dir"),
        (lambda: fs.open("/dir/", "r"), IsADirectoryError, errno.EISDIR, "/dir/"),
        # A link to nothing opens nothing.
        (lambda: fs.open("/dangling", "r"), FileNotFoundError, errno.ENOENT, "/dangling"),
        # A path through a file.
        (lambda: fs.move("/f", "/f/z"), NotADirectoryError, errno.ENOTDIR, "/f"),
        # "." and ".." are no names here: the file system's InvalidPathException, which the
        # error table makes a FileNotFoundError.
        (lambda: fs.open("/..", "w"), FileNotFoundError, errno.ENOENT, "/.."),
        (lambda: fs.create_dir("/."), FileNotFoundError, errno.ENOENT, "/."),
    ]
    for call, python_type, number, filename in cases:
        _refused(call, python_type, number, filename)
    assert _names(fs) == ["dangling", "dir", "f", "to-f"]
    assert _content(fs, "/f") == b"hello" and _content(fs, "/to-f") == b"hello"
    assert fs.read_dir("/dir") == []


def test_the_root_is_never_deleted_and_nothing_below_it_goes_with_the_refusal(fs):
    fs.create_dir("/dir")
    _write(fs, "/dir/f", b"kept")
    for path in ("/", "//", ""):
        for recursive in (True, False):
            _refused(lambda: fs.delete_dir(path, recursive=recursive), PermissionError,
                     errno.EACCES, path)
    assert _names(fs) == ["dir"] and _content(fs, "/dir/f") == b"kept"


def test_a_handle_whose_file_was_deleted_reports_the_file_missing(fs):
    handle = fs.open("/g", "w")
    fs.write(handle, b"first")
    fs.delete("/g")
    for call in (lambda: fs.write(handle, b"more"), lambda: fs.read(handle),
                 lambda: fs.set_end_of_file_by_handle(handle, 1)):
        with pytest.raises(FileNotFoundError) as raised:
            call()
        assert raised.value.errno == errno.ENOENT
    fs.close(handle)
    assert fs.read_dir("/") == []
