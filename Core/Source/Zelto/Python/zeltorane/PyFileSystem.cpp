#include "Zelto/Python/zeltorane/PyFileSystem.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Zelto/Python/zeltorane/ErrorTranslation.h"
#include "Zelto/Python/zeltorane/ProcessEnd.h"
#include "Zelto/Python/zeltorane/PyDictionaries.h"

#include <pybind11/stl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

namespace py = pybind11;

namespace PyFileSystemLocal {

using Wrapper = PythonFileSystemWrapper;
using Released = py::call_guard<py::gil_scoped_release>;

// As the os functions refuse it: a path holding NUL never reaches the file system, where the
// name would be cut at the NUL on some roads and not on others.
const std::string& Checked(const std::string& path)
{
    if (path.find('\0') != std::string::npos)
    {
        throw py::value_error("embedded null byte");
    }
    return path;
}

// Runs a call on one path; its OSError names the path as the caller gave it.
template <typename Body>
decltype(auto) OnPath(const std::string& path, Body&& body)
{
    return WithCallPaths(CallPaths{Checked(path), std::nullopt}, std::forward<Body>(body));
}

// Runs a call on two paths (a move's source and destination, a link's target and place), named
// as filename and filename2.
template <typename Body>
decltype(auto) OnPaths(const std::string& first, const std::string& second, Body&& body)
{
    return WithCallPaths(CallPaths{Checked(first), Checked(second)}, std::forward<Body>(body));
}

// A blocking lock waits as the standard library's blocking calls do: between tries, in slices
// with the interpreter lock released, running the handlers of pending signals, so that Ctrl-C
// ends the wait with KeyboardInterrupt. A refused try took nothing, so nothing is given back.
bool LockWaitingInterruptibly(Wrapper& self, std::uint64_t handleId, std::uint64_t offset,
                              std::uint64_t length, const std::string& lockType)
{
    constexpr std::chrono::milliseconds slice(16);
    for (;;)
    {
        try
        {
            if (self.LockByteRange(handleId, offset, length, lockType, false))
            {
                return true;
            }
        }
        catch (const LockingException&)
        {}
        {
            py::gil_scoped_release released;
            std::this_thread::sleep_for(slice);
        }
        if (PyErr_CheckSignals() != 0)
        {
            throw py::error_already_set();
        }
        ThrowIfTerminationRequested();
    }
}

// Run between the tries of a call that waits with the interpreter lock released: the handlers of
// pending signals run, so that Ctrl-C ends the wait with KeyboardInterrupt, as the standard
// library's blocking calls do. A refused try took nothing, so nothing is given back.
void CheckSignalsBetweenAttempts()
{
    const py::gil_scoped_acquire held;
    if (PyErr_CheckSignals() != 0)
    {
        throw py::error_already_set();
    }
}

// Waits for a close or a sync, which runs on this thread, as the standard library's blocking
// calls wait: in slices with the interpreter lock released, running the handlers of pending
// signals between them, so that Ctrl-C raises KeyboardInterrupt within a slice. The call itself
// then goes on to its end on a background worker, counted by the wrapper, so that an unlink or a
// stop waits for it; nothing it does is lost. A slice is long enough that a close that ends
// within it costs no extra wake-up, short enough that Ctrl-C feels immediate.
void AwaitInterruptibly(const std::function<std::unique_ptr<Wrapper::PendingCall>()>& start)
{
    constexpr std::chrono::milliseconds slice(50);
    std::unique_ptr<Wrapper::PendingCall> call;
    {
        py::gil_scoped_release released;
        call = start();
    }
    for (;;)
    {
        bool ended = false;
        {
            py::gil_scoped_release released;
            ended = call->WaitFor(slice);
        }
        if (ended)
        {
            call->Get();
            return;
        }
        if (PyErr_CheckSignals() != 0)
        {
            // Fetched while the lock is held: released, another thread would take it for its own.
            py::error_already_set interrupted;
            {
                py::gil_scoped_release released;
                Wrapper::PendingCall::Abandon(std::move(call));
            }
            throw interrupted;
        }
    }
}

// The bytes of a bytes-like object (bytes, bytearray, a contiguous memoryview, ...), exported for
// the object's lifetime: the export holds a reference to the exporter and keeps a bytearray from
// being resized, so the bytes stay where they are while a call reads them with the interpreter
// lock released, and nothing is copied. REQUIRES: made and destroyed with the lock held.
class ExportedBytes
{
public:
    // Throws the Python error of an object without a buffer (TypeError) or whose buffer is not
    // contiguous (BufferError).
    explicit ExportedBytes(const py::buffer& object)
    {
        if (PyObject_GetBuffer(object.ptr(), &view, PyBUF_SIMPLE) != 0)
        {
            throw py::error_already_set();
        }
    }
    ~ExportedBytes() { PyBuffer_Release(&view); }
    ExportedBytes(const ExportedBytes&) = delete;
    ExportedBytes& operator=(const ExportedBytes&) = delete;

    std::string_view Bytes() const
    {
        return {static_cast<const char*>(view.buf), static_cast<std::size_t>(view.len)};
    }

private:
    Py_buffer view{};
};

py::bytes NewBytes(const std::string& data)
{
    PyObject* object = PyBytes_FromStringAndSize(data.data(), data.size());
    if (!object)
    {
        PyErr_Clear();
        throw std::runtime_error("Could not allocate bytes object!");
    }
    return py::reinterpret_steal<py::bytes>(object);
}

// Reads straight into a new bytes object, cut down to what was delivered: one allocation and one
// copy per read, where a separate native buffer made each large read fault in fresh pages twice
// more. A second ask for room grows the object, which nothing else holds yet.
py::bytes ReadBytes(PythonFileSystemWrapper& wrapper, std::uint64_t handleId, std::int64_t size,
                    std::uint64_t offset)
{
    py::object owner;
    const std::size_t delivered = wrapper.ReadInto(handleId, size, offset, [&](std::size_t count) {
        if (owner)
        {
            PyObject* grown = owner.release().ptr();
            if (_PyBytes_Resize(&grown, static_cast<Py_ssize_t>(count)) != 0)
            {
                // The resize has released the object already.
                throw py::error_already_set();
            }
            owner = py::reinterpret_steal<py::object>(grown);
            return PyBytes_AS_STRING(grown);
        }
        PyObject* object = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(count));
        if (!object)
        {
            PyErr_Clear();
            throw std::runtime_error("Could not allocate bytes object!");
        }
        owner = py::reinterpret_steal<py::object>(object);
        return PyBytes_AS_STRING(object);
    });
    if (!owner)
    {
        return NewBytes(std::string());
    }
    PyObject* object = owner.release().ptr();
    if (static_cast<std::size_t>(PyBytes_GET_SIZE(object)) != delivered &&
        _PyBytes_Resize(&object, static_cast<Py_ssize_t>(delivered)) != 0)
    {
        // The resize has released the object already.
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::bytes>(object);
}

} // namespace PyFileSystemLocal

using namespace PyFileSystemLocal;

void RunReleasingTheInterpreterLock(const std::function<void()>& work)
{
    if (PyGILState_Check() == 0)
    {
        work();
        return;
    }
    const py::gil_scoped_release released;
    work();
}

std::shared_ptr<PythonFileSystemWrapper> MakePythonFileSystemWrapper(FileSystem* facade)
{
    return std::make_shared<PythonFileSystemWrapper>(facade, RunReleasingTheInterpreterLock);
}

void RegisterFileSystemClass(py::module_& module)
{
    py::class_<Wrapper, std::shared_ptr<Wrapper>>(module, "FileSystem", R"doc(
        FileSystem - Interface for filespace operations

        Reads and writes files, creates and deletes directories, and queries file
        metadata within a linked filespace. Every call releases the interpreter lock
        while it waits for the file system, so that other Python threads run meanwhile.

        Note: Do not construct directly. Obtain via Daemon.link_filespace()
        )doc")
        .def(
            "read_dir",
            [](Wrapper& self, const std::string& path) {
                ThrowIfTerminationRequested();
                return EntriesToList(OnPath(path, [&] { return self.ReadDir(path); }));
            },
            py::arg("path"), R"doc(
                Read directory contents.

                Returns:
                    List of dictionaries with file entry information.
                )doc")
        .def(
            "create_dir",
            [](Wrapper& self, const std::string& path) {
                ThrowIfTerminationRequested();
                OnPath(path, [&] { self.CreateDir(path); });
            },
            py::arg("path"), Released(), R"doc(
                Create a directory.
                )doc")
        .def(
            "delete_dir",
            [](Wrapper& self, const std::string& path, bool recursive) {
                ThrowIfTerminationRequested();
                OnPath(path, [&] { self.DeleteDir(path, recursive); });
            },
            py::arg("path"), py::arg("recursive") = false, Released(), R"doc(
                Delete a directory.

                Args:
                    recursive: If True, delete a non-empty directory with its contents
                        (default: False).
                )doc")
        .def(
            "dir_exists",
            [](Wrapper& self, const std::string& path) {
                ThrowIfTerminationRequested();
                return OnPath(path, [&] { return self.DirExists(path); });
            },
            py::arg("path"), R"doc(
                Check if directory exists.

                Returns:
                    True or False.
                )doc")
        .def(
            "create_symlink",
            [](Wrapper& self, const std::string& targetPath, const std::string& linkPath) {
                ThrowIfTerminationRequested();
                OnPaths(targetPath, linkPath, [&] { self.CreateSymlink(targetPath, linkPath); });
            },
            py::arg("target_path"), py::arg("link_path"), Released(), R"doc(
                Create a symbolic link.

                Args:
                    target_path: The path the link points to.
                    link_path: The path of the link to create.
                )doc")
        .def(
            "read_symlink",
            [](Wrapper& self, const std::string& linkPath) {
                ThrowIfTerminationRequested();
                return py::str(OnPath(linkPath, [&] { return self.ReadSymlink(linkPath); }));
            },
            py::arg("link_path"), R"doc(
                Read the target of a symbolic link.

                Returns:
                    The target path.
                )doc")
        .def(
            "open",
            [](Wrapper& self, const std::string& path, const std::string& mode,
               const std::string& lockType) {
                ThrowIfTerminationRequested();
                return OnPath(path, [&] {
                    return self.Open(path, mode, lockType, CheckSignalsBetweenAttempts);
                });
            },
            py::arg("path"), py::arg("mode"), py::arg("lock_type") = "", Released(), R"doc(
                Open a file for reading or writing.

                Args:
                    mode: "r" (read), "w" (write) or "a" (append).
                    lock_type: "shared" (read) or "exclusive" (write); empty for no lock.
                        The lock is held for the lifetime of the file handle and released
                        on close.

                Returns:
                    A file handle ID for read, write and close.

                Raises:
                    LockRefusedError: A lock another client or handle holds refused the
                        open; nothing was opened. A BlockingIOError (and a RuntimeError):
                        try again, as a client that has only closed the file gives its lock
                        back within seconds.
                )doc")
        .def(
            "read",
            [](Wrapper& self, std::uint64_t handleId, std::int64_t size, std::uint64_t offset) {
                ThrowIfTerminationRequested();
                return ReadBytes(self, handleId, size, offset);
            },
            py::arg("handle_id"), py::arg("size") = -1, py::arg("offset") = 0, R"doc(
                Read data from an open file.

                Args:
                    size: Number of bytes, -1 for the entire file (default: -1).
                    offset: Offset to read from (default: 0).

                Returns:
                    The bytes read.
                )doc")
        .def(
            "write",
            [](Wrapper& self, std::uint64_t handleId, const py::buffer& data,
               std::uint64_t offset) {
                ThrowIfTerminationRequested();
                const ExportedBytes bytes(data);
                return self.Write(handleId, bytes.Bytes(), offset);
            },
            py::arg("handle_id"), py::arg("data"), py::arg("offset") = 0, R"doc(
                Write data to an open file.

                Args:
                    data: A bytes-like object (bytes, bytearray, a contiguous memoryview).
                        Its bytes are read in place while other threads run: a bytearray
                        cannot be resized until the write returns.
                    offset: Offset to write at (default: 0).

                Returns:
                    The number of bytes written.
                )doc")
        .def(
            "close",
            [](Wrapper& self, std::uint64_t handleId) {
                ThrowIfTerminationRequested();
                AwaitInterruptibly([&] { return self.StartClose(handleId); });
            },
            py::arg("handle_id"), R"doc(
                Close an open file.

                Ctrl-C (a pending signal) ends the wait for the flush with
                KeyboardInterrupt: the handle is gone all the same, the file is closed when
                its flush ends, and its data stays in the local cache until uploaded.
                )doc")
        .def(
            "create",
            [](Wrapper& self, const std::string& path) {
                ThrowIfTerminationRequested();
                return OnPath(path, [&] { return self.Create(path, CheckSignalsBetweenAttempts); });
            },
            py::arg("path"), Released(), R"doc(
                Create a new file.

                Returns:
                    A file handle ID.

                Raises:
                    LockRefusedError: A lock another client holds refused the creation, as
                        open does.
                )doc")
        .def(
            "delete",
            [](Wrapper& self, const std::string& path) {
                ThrowIfTerminationRequested();
                OnPath(path, [&] { self.Delete(path); });
            },
            py::arg("path"), Released(), R"doc(
                Delete a file.
                )doc")
        .def(
            "move",
            [](Wrapper& self, const std::string& sourcePath, const std::string& destinationPath) {
                ThrowIfTerminationRequested();
                OnPaths(sourcePath, destinationPath,
                        [&] { self.Move(sourcePath, destinationPath); });
            },
            py::arg("src_path"), py::arg("dst_path"), Released(), R"doc(
                Move/rename a file or directory.
                )doc")
        .def(
            "file_exists",
            [](Wrapper& self, const std::string& path) {
                ThrowIfTerminationRequested();
                return OnPath(path, [&] { return self.FileExists(path); });
            },
            py::arg("path"), R"doc(
                Check if file exists.
                )doc")
        .def(
            "get_entry",
            [](Wrapper& self, const std::string& path) {
                ThrowIfTerminationRequested();
                return EntryToDict(OnPath(path, [&] { return self.GetEntry(path); }));
            },
            py::arg("path"), R"doc(
                Get file/directory entry information.

                Returns:
                    Dictionary of entry metadata (name, size, type, times, and so on).
                )doc")
        .def(
            "get_size",
            [](Wrapper& self) {
                ThrowIfTerminationRequested();
                return SizeToDict(self.GetSize());
            },
            R"doc(
                Get filesystem size information.

                Returns:
                    Dictionary of size statistics (entries, data, storage).
                )doc")
        .def(
            "get_statistics",
            [](Wrapper& self) {
                ThrowIfTerminationRequested();
                return StatisticsToDict(self.GetStatistics());
            },
            R"doc(
                Get filesystem statistics.

                Returns:
                    Dictionary of entry counts and sizes.
                )doc")
        .def(
            "sync_all",
            [](Wrapper& self) {
                ThrowIfTerminationRequested();
                AwaitInterruptibly([&] { return self.StartSyncAll(); });
            },
            R"doc(
                Synchronize all pending changes to the hub.

                Flushes all pending metadata and data changes so that they reach the
                ZeltoHub and become visible to other clients. Ctrl-C (a pending signal)
                ends the wait with KeyboardInterrupt while the sync goes on; a later
                unlink or stop waits for it.

                Raises:
                    RuntimeError: If the sync fails.
                )doc")
        .def(
            "set_end_of_file",
            [](Wrapper& self, const std::string& path, std::uint64_t size) {
                ThrowIfTerminationRequested();
                OnPath(path, [&] { self.SetEndOfFile(path, size); });
            },
            py::arg("path"), py::arg("size"), Released(), R"doc(
                Truncate or extend file to specified size.
                )doc")
        .def(
            "set_end_of_file_by_handle",
            [](Wrapper& self, std::uint64_t handleId, std::uint64_t size) {
                ThrowIfTerminationRequested();
                self.SetEndOfFileByHandle(handleId, size);
            },
            py::arg("handle_id"), py::arg("size"), Released(), R"doc(
                Truncate or extend file to specified size using file handle.
                )doc")
        .def(
            "lock_byte_range",
            [](Wrapper& self, std::uint64_t handleId, std::uint64_t offset, std::uint64_t length,
               const std::string& lockType, bool blocking) {
                ThrowIfTerminationRequested();
                return blocking ? LockWaitingInterruptibly(self, handleId, offset, length, lockType)
                                : self.LockByteRange(handleId, offset, length, lockType, false);
            },
            py::arg("handle_id"), py::arg("offset"), py::arg("length"), py::arg("lock_type"),
            py::arg("blocking") = true, R"doc(
                Lock a byte range of an open file.

                Args:
                    lock_type: "exclusive", "shared"/"read", or "write".
                    blocking: If True (default) wait for the lock until it is granted;
                        Ctrl-C (a pending signal) ends the wait. If False fail at once.

                Returns:
                    True if the lock was acquired; False if non-blocking and the lock is
                    unavailable.
                )doc")
        .def(
            "unlock_byte_range",
            [](Wrapper& self, std::uint64_t handleId, std::uint64_t offset, std::uint64_t length) {
                ThrowIfTerminationRequested();
                self.UnlockByteRange(handleId, offset, length);
            },
            py::arg("handle_id"), py::arg("offset"), py::arg("length"), R"doc(
                Unlock a byte range of an open file.
                )doc")
        .def(
            "unlock_all_byte_ranges",
            [](Wrapper& self, std::uint64_t handleId) {
                ThrowIfTerminationRequested();
                self.UnlockAllByteRanges(handleId);
            },
            py::arg("handle_id"), R"doc(
                Unlock all byte ranges on an open file.
                )doc")
        .def(
            "get_id",
            [](Wrapper& self) {
                ThrowIfTerminationRequested();
                return self.GetId();
            },
            R"doc(
                Get the filespace ID.

                Returns:
                    The filespace's unique identifier string.
                )doc")
        .def(
            "get_name",
            [](Wrapper& self) {
                ThrowIfTerminationRequested();
                return py::str(self.GetName());
            },
            R"doc(
                Get the filespace name.

                Returns:
                    The human-readable filespace name.
                )doc");
}
