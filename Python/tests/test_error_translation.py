import errno

import pytest

import zeltorane_native_testing as native

# (native type, details carried, HTTP status) -> (Python type, text). Specific types come before
# their bases in the translators; each base row shows the specific rule did not swallow it.
# None for details throws the error bare, without the throw site's details.
ROWS = [
    # data stores
    ("LockingException", ["x"], 0, RuntimeError, "m"),
    ("DataStoreNotFoundException", ["store-a"], 0, KeyError, "m: store-a"),
    ("DataStoreNotFoundException", None, 0, KeyError, "m"),
    ("DataStoreNotFoundException", [], 0, KeyError, "m"),
    ("DataStoreAlreadyExistsException", ["store-a", "second"], 0, FileExistsError, "m: store-a"),
    ("DataStoreHasLinkedFilesException", ["store-a"], 0, RuntimeError, "m"),
    ("DataStoreObjectNotFoundException", ["store-a"], 0, FileNotFoundError, "m"),
    ("DataStoreObjectAccessException", ["store-a"], 0, RuntimeError, "m"),
    ("DataStoresException", ["store-a"], 0, RuntimeError, "m"),
    # file system
    ("InvalidPathException", ["/a/b", "/c"], 0, FileNotFoundError, "m: /a/b"),
    ("InvalidPathException", None, 0, FileNotFoundError, "m"),
    ("FileExistsException", ["/f"], 0, FileExistsError, "m: /f"),
    ("DirExistsException", ["/d"], 0, FileExistsError, "m: /d"),
    ("NotDirException", ["/f"], 0, NotADirectoryError, "m: /f"),
    ("IsDirException", ["/d"], 0, IsADirectoryError, "m"),
    ("DirNotEmptyException", ["/d"], 0, OSError, "m"),
    ("FileReadOnlyException", ["/f"], 0, PermissionError, "m"),
    ("CannotCreateEntryException", ["/f"], 0, RuntimeError, "m"),
    ("NameTooLongException", ["/n"], 0, OSError, "m"),
    ("SymlinkTooDeepException", ["/l"], 0, OSError, "m"),
    ("FileSystemException", ["/f"], 0, OSError, "m"),
    ("HttpLinkFileException", ["/f"], 0, OSError, "m"),
    ("HttpStoreClientException", ["x"], 403, ConnectionError, None),
    # authentication and authorisation
    ("WrongCredentialsException", ["x"], 0, PermissionError, "m"),
    ("NoFilespacePermissionsException", None, 0, PermissionError, "m"),
    ("AuthorizationException", None, 0, PermissionError, "m"),
    ("UnauthorizedException", None, 0, PermissionError, "m"),
    ("InvalidSessionException", None, 0, RuntimeError, "m"),
    ("ScramException", None, 0, PermissionError, "m"),
    ("CryptoException", ["x"], 0, RuntimeError, "m"),
    # validation
    ("InvalidConfigException", ["x"], 0, ValueError, "m"),
    ("InvalidArgumentException", ["x"], 0, ValueError, "m"),
    ("InvalidKeyException", None, 0, KeyError, "m"),
    ("InvalidStateException", None, 0, RuntimeError, "m"),
    # network
    ("TimeoutException", None, 0, TimeoutError, "m"),
    ("TransportException", ["x"], 0, ConnectionError, "m"),
    ("IoException", None, 0, OSError, "m"),
    # general
    ("NotImplementedException", None, 0, NotImplementedError, "m"),
    ("TerminateClientException", ["x"], 0, SystemExit, "m"),
    ("OperationCancelledException", None, 0, RuntimeError, "m"),
    ("InitException", None, 0, RuntimeError, "m"),
    ("InternalErrorException", None, 0, RuntimeError, "m"),
    ("ServiceException", None, 0, RuntimeError, "m"),
    ("SystemException", ["x"], 0, OSError, "m"),
    ("FilespaceVersionException", None, 0, RuntimeError, "m"),
    ("KeyStackVersionException", None, 0, RuntimeError, "m"),
    ("ClientVersionException", None, 0, RuntimeError, "m"),
    ("ClientRejectedException", None, 0, RuntimeError, "m"),
    ("FilespaceStartupException", None, 0, RuntimeError, "m"),
    ("CacheLocationUnreachableException", ["x"], 0, RuntimeError, "m"),
    ("DataCorruptedException", None, 0, RuntimeError, "m"),
    ("MetadataCorruptedException", None, 0, RuntimeError, "m"),
    ("ConflictException", None, 0, RuntimeError, "m"),
    ("AssertionFailedException", ["x"], 0, AssertionError, "m"),
    ("invalid_argument", None, 0, ValueError, "m"),
    ("invalid_argument", ["x"], 0, ValueError, "m"),
    ("runtime_error", ["x"], 0, RuntimeError, "m"),
    ("out_of_range", None, 0, RuntimeError, "m"),
    # An error the binding code raises as a Python type keeps that type.
    ("NoSuchType", None, 0, ValueError, "no such native type in the test table: NoSuchType"),
    ("NonStandard", None, 0, RuntimeError,
     "A native exception of an unrecognised type occurred."),
    ("int", None, 0, RuntimeError, "A native exception of an unrecognised type occurred."),
]


@pytest.mark.parametrize("native_type,details,status,python_type,text", ROWS,
                         ids=[f"{row[0]}-{i}" for i, row in enumerate(ROWS)])
def test_native_exception_becomes_python_exception(native_type, details, status, python_type,
                                                   text):
    with pytest.raises(BaseException) as raised:
        native.throw_native(native_type, "m", details, status)
    # Exactly the rule's type: a subclass (PermissionError for OSError) would be another rule.
    assert type(raised.value) is python_type
    number = ERRNO.get(native_type)
    if number is not None:
        assert (raised.value.errno, raised.value.strerror) == (number, text)
        assert raised.value.filename is None
    elif text is not None:
        assert raised.value.args == (text,)


# The errno of each native type whose OSError carries one.
ERRNO = {
    "InvalidPathException": errno.ENOENT,
    "FileExistsException": errno.EEXIST,
    "DirExistsException": errno.EEXIST,
    "DataStoreAlreadyExistsException": errno.EEXIST,
    "DataStoreObjectNotFoundException": errno.ENOENT,
    "NotDirException": errno.ENOTDIR,
    "IsDirException": errno.EISDIR,
    "DirNotEmptyException": errno.ENOTEMPTY,
    "FileReadOnlyException": errno.EACCES,
    "NameTooLongException": errno.ENAMETOOLONG,
    "SymlinkTooDeepException": errno.ELOOP,
    "WrongCredentialsException": errno.EACCES,
    "NoFilespacePermissionsException": errno.EACCES,
    "AuthorizationException": errno.EACCES,
    "UnauthorizedException": errno.EACCES,
    "ScramException": errno.EACCES,
    "NotEnoughDiskSpaceException": errno.ENOSPC,
}


def test_a_failed_call_names_its_paths_in_the_os_error_only():
    with pytest.raises(FileNotFoundError) as raised:
        native.throw_native("InvalidPathException", "m", ["/joined/a"], paths=["a"])
    assert (raised.value.errno, raised.value.strerror) == (errno.ENOENT, "m: /joined/a")
    assert (raised.value.filename, raised.value.filename2) == ("a", None)
    with pytest.raises(FileExistsError) as raised:
        native.throw_native("FileExistsException", "m", paths=["src", "dst"])
    assert (raised.value.filename, raised.value.filename2) == ("src", "dst")
    # Errors that are not OSErrors keep their form, paths or not.
    for native_type, python_type in [("InvalidKeyException", KeyError),
                                     ("runtime_error", RuntimeError),
                                     ("NonStandard", RuntimeError)]:
        with pytest.raises(python_type) as raised:
            native.throw_native(native_type, "m", paths=["a"])
        assert type(raised.value) is python_type


def test_a_refusal_by_a_lock_is_retryable_in_a_call_on_paths_only():
    import zeltorane_native
    # The product module's type is the one its FileSystem calls raise; the testing module's own
    # stands in for it here.
    for module in (zeltorane_native, native):
        refused = module.LockRefusedError
        assert refused.__module__ == module.__name__
        assert issubclass(refused, BlockingIOError) and issubclass(refused, RuntimeError)
    for paths, filenames in ((["a"], ("a", None)), (["src", "dst"], ("src", "dst"))):
        with pytest.raises(native.LockRefusedError) as raised:
            native.throw_native("LockingException", "m", ["/joined/a"], paths=paths)
        # The plain message: the throw site's argument is the path the call names already.
        assert (raised.value.errno, raised.value.strerror) == (errno.EAGAIN, "m")
        assert (raised.value.filename, raised.value.filename2) == filenames
    # Elsewhere (Connect's data-store lock) a refusal is the RuntimeError it always was.
    with pytest.raises(RuntimeError) as raised:
        native.throw_native("LockingException", "m", ["x"])
    assert type(raised.value) is RuntimeError


def test_http_status_is_appended_whatever_the_details():
    for native_type, status, python_type in [("HttpException", 503, RuntimeError),
                                             ("HttpException", 404, RuntimeError),
                                             ("HttpStoreClientException", 403, ConnectionError)]:
        for details in (None, ["x"]):
            with pytest.raises(python_type) as raised:
                native.throw_native(native_type, "m", details, status)
            assert type(raised.value) is python_type
            text = str(raised.value)
            assert text.endswith(f" [HTTP {status}]"), text
            # The plain message, never the report with the throw site's file and line.
            assert "TestingModule.cpp" not in text


def test_full_disk_is_oserror_28():
    with pytest.raises(OSError) as raised:
        native.throw_native("NotEnoughDiskSpaceException", "disk full", ["x"])
    assert raised.value.errno == 28
    assert raised.value.strerror == "disk full"


def test_termination_request_leaves_interpreter_and_later_calls_raise_an_ordinary_error():
    native.install_termination_handler()
    assert native.guarded_call() == "ran"
    # Neither a signal, an exit nor a forced exit ends the interpreter.
    native.request_termination(0, "Terminated by the hub")
    native.request_termination(1, "a consequence")
    native.request_termination(2, "")
    for _ in range(2):
        with pytest.raises(RuntimeError) as raised:
            native.guarded_call()
        assert raised.value.args == ("The filespace link ended: Terminated by the hub",)
    native.clear_termination_request()
    assert native.guarded_call() == "ran"


@pytest.mark.parametrize("arguments,message", [
    ((-1, 0, 0, True, "t"), "negative for unsigned 64"),
    ((0, 0, -1, True, "t"), "negative for unsigned 32"),
    ((1.0, 0, 0, True, "t"), "float for unsigned"),
    ((0, 0.5, 0, True, "t"), "float for signed"),
    ((0, 0, 2**32, True, "t"), "too wide for unsigned 32"),
    ((2**64, 0, 0, True, "t"), "too wide for unsigned 64"),
    ((0, 0, 0, True, None), "None for str"),
    ((0, 0, 0, True, 5), "int for str"),
])
def test_unconvertible_arguments_raise_type_error(arguments, message):
    with pytest.raises(TypeError):
        native.echo_arguments(*arguments)


def test_argument_conversions_that_are_accepted():
    assert native.echo_arguments(2**64 - 1, -2**63, 2**32 - 1, None, b"\xff\x00") == (
        2**64 - 1, -2**63, 2**32 - 1, False, b"\xff\x00")
    assert native.echo_arguments(unsigned64=0, signed64=0, unsigned32=0, flag=2,
                                 text="\u00e9") == (0, 0, 0, True, "\u00e9".encode())
    assert native.echo_arguments(0, 0, 0, 0, bytearray(b"ab"))[3:] == (False, b"ab")
