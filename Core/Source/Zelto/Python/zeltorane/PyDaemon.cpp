/*
 * Gives Python the class Daemon over a PythonDaemonWrapper, and the warning category for data not
 * yet uploaded. A termination request remembered elsewhere is settled here: the next call on a
 * Daemon, other than stop, ends the link, forgets the request and raises its reason, after which
 * calls work again. The bindings themselves keep the interpreter lock, since they build Python
 * objects and issue warnings; the wrapper receives a runner at construction for work done without
 * it. The warning category must exist before a stop or an unlink can report a backlog.
 */
#include "Zelto/Python/zeltorane/PyDaemon.h"

#include "Common/Log/Logger.h"
#include "Zelto/Python/zeltorane/ProcessEnd.h"
#include "Zelto/Python/zeltorane/PyFileSystem.h"
#include "Zelto/Python/zeltorane/PythonDaemonWrapper.h"

#include <pybind11/functional.h>
#include <pybind11/stl.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace py = pybind11;

namespace PyDaemonLocal {

// After a termination request: ends the filespace link the request was about (the client stops,
// whatever its state), forgets the request and raises RuntimeError with its reason. The Daemon
// object and the interpreter go on; later calls run as usual.
void EndLinkOnTerminationRequest(PythonDaemonWrapper& self)
{
    // A copy, needed because ClearTerminationRequest erases the stored text before the error at
    // the end is built from it.
    const std::optional<std::string> reason = GetTerminationRequest();
    if (!reason)
    {
        return;
    }
    // A failing unlink is logged and goes no further. If it left this function, the request would
    // stay remembered and the caller would see the unlink's error in place of the cause.
    try
    {
        // The link may be gone already, or the request may have come before there was one;
        // unlinking then would only add an error to the log.
        if (self.IsLinked())
        {
            self.UnlinkFilespace();
        }
    }
    catch (const std::exception& error)
    {
        GetDefaultLogger().Log(LogLevel::Warning,
                               "Ending the link after a termination request: ", error.what());
    }
    // Comes after the unlink because it also allows components to ask again: cleared earlier, a
    // request made while the link closes would count as a new cause. It comes before the throw so
    // that each request is raised here once. With the reason "snapshot deleted", this call raises
    // "The filespace link ended: snapshot deleted" and the next one runs normally.
    ClearTerminationRequest();
    throw std::runtime_error(LinkEndedText(*reason));
}

// Binds a wrapper method so that a termination request ends the link first.
template <auto Method>
auto Guarded()
{
    // The method is a template argument, so the lambda captures nothing and each bound method gets
    // a function of its own. It suits only methods without parameters; the others call
    // EndLinkOnTerminationRequest themselves.
    return [](PythonDaemonWrapper& self) {
        // Plain queries bound this way raise as well: the first is_linked() after a request ends
        // the link and raises, the second returns the new state.
        EndLinkOnTerminationRequest(self);
        return (self.*Method)();
    };
}

// The category of the warning below, made at the registration; the module keeps it.
PyObject* uploadPendingWarning = nullptr;

// A stop or an unlink ends whatever the object store was doing; data it had not taken yet is
// not lost (it stays in the cache folders), but a program that expects others to read it now
// must hear of it. A warning, since the stop itself succeeded; under "-W error" it is raised
// after the stop.
void WarnOfUploadBacklog(const UploadBacklog& backlog)
{
    // Only the number of files decides; the byte count serves the text alone.
    if (backlog.files == 0)
    {
        return;
    }
    // One file of 2048 bytes gives "1 file (2048 bytes) not uploaded yet: ...", three files give
    // "3 files (...)".
    const std::string text =
        std::to_string(backlog.files) + (backlog.files == 1 ? " file" : " files") + " (" +
        std::to_string(backlog.bytes) +
        " bytes) not uploaded yet: kept in the local cache, to be uploaded when the filespace is "
        "linked again with the same cache folders; other clients see the earlier version until "
        "then";
    // Stack level 1 places the warning on the Python line that made the call, as a native function
    // has no Python frame of its own. A result other than 0 means that a filter turned the warning
    // into an exception, which is then already set and only has to be carried out through the
    // native frames. Needs the interpreter lock.
    if (PyErr_WarnEx(uploadPendingWarning, text.c_str(), 1) != 0)
    {
        throw py::error_already_set();
    }
}

} // namespace PyDaemonLocal

using PyDaemonLocal::EndLinkOnTerminationRequest;
using PyDaemonLocal::Guarded;
using PyDaemonLocal::WarnOfUploadBacklog;

void RegisterDaemonClass(py::module_& module)
{
    // The part of the name before the dot becomes the __module__ of the category. As a subclass of
    // UserWarning it is also caught by filters for UserWarning. The call returns a new reference,
    // which the static pointer keeps for good.
    PyDaemonLocal::uploadPendingWarning = PyErr_NewExceptionWithDoc(
        "zeltorane_native.UploadPendingWarning",
        "Warned by Daemon.stop() and Daemon.unlink_filespace() when written data was not "
        "uploaded to the object store yet; it is kept in the local cache and uploaded when the "
        "filespace is linked again with the same cache folders.",
        PyExc_UserWarning, nullptr);
    // Python has set the error by now; throwing it makes the import fail, so that no Daemon exists
    // with a null category.
    if (PyDaemonLocal::uploadPendingWarning == nullptr)
    {
        throw py::error_already_set();
    }
    // Borrowing adds a second reference for the module, so the static pointer stays valid even if
    // a program deletes the attribute from the module.
    module.add_object("UploadPendingWarning",
                      py::reinterpret_borrow<py::object>(PyDaemonLocal::uploadPendingWarning));
    // No holder is named, so it is the default unique_ptr: the Python object alone owns the
    // wrapper, which fits the pointer that the factory below returns.
    py::class_<PythonDaemonWrapper>(module, "Daemon", R"doc(
        Zeltorane Daemon - Main entry point for Python bindings

        Manages the lifecycle of the Zeltorane daemon and gives access to filespace
        operations.

        Example:
            import zeltorane_native
            config = {"fs.cache.location": "/tmp/zeltorane-cache"}
            daemon = zeltorane_native.Daemon(config)
            daemon.start()
            daemon.authenticate("<service-account-token>")
            daemon.stop()
        )doc")
        .def(py::init([](const std::map<std::string, std::string>& config) {
                 // Only raises: there is no wrapper yet whose link could be ended, so the request
                 // stays remembered until a call on an existing Daemon settles it.
                 ThrowIfTerminationRequested();
                 // Both keys and values must be text. A dictionary such as {"fs.cache.size": 1024}
                 // is refused with TypeError before this point, while "1024" is accepted.
                 auto wrapper = std::make_unique<PythonDaemonWrapper>(config);
                 // Set before Python receives the object, so that no bound method can run on a
                 // wrapper still lacking its runner.
                 wrapper->SetUnlockedRunner(RunReleasingTheInterpreterLock);
                 return wrapper;
             }),
             py::arg("config"), R"doc(
                Create a new Daemon instance with the given configuration.

                Args:
                    config: Dictionary of configuration key-value pairs, for example
                        "fs.cache.location" (cache directory path), "fs.cache.size"
                        (cache size in MB), "network.timeout" (network operation timeout).
                )doc")
        .def("start", Guarded<&PythonDaemonWrapper::Start>(), R"doc(
                Start the daemon.

                Initializes platform services, the REST API, logging and the actor system.

                Raises:
                    RuntimeError: If the daemon is already running or start fails.
                )doc")
        .def(
            "stop",
            [](PythonDaemonWrapper& self) {
                // Does not end the link by the request first, unlike the other methods: that would
                // raise and leave the daemon running when the program wanted it stopped. If Stop
                // throws, the request is kept and the next guarded call reports it.
                const UploadBacklog backlog = self.Stop();
                // Stopped, the daemon holds no link a request could still be about.
                ClearTerminationRequest();
                // Last, because it can throw when warnings are errors; by then the daemon has
                // stopped and the request is forgotten, so the exception leaves nothing half done.
                WarnOfUploadBacklog(backlog);
            },
            R"doc(
                Stop the daemon.

                Unlinks any connected filespaces and shuts down all daemon services.

                Warns:
                    UploadPendingWarning: When written data was not uploaded yet (the object
                        store unreachable, for example); the daemon is stopped all the same
                        and the data is uploaded at the next link with the same cache folders.

                Raises:
                    RuntimeError: If stop fails.
                )doc")
        .def(
            "authenticate",
            [](PythonDaemonWrapper& self, const std::string& token) {
                // Placed before the token is used, so that a call which is going to raise for an
                // ended link does not authenticate first.
                EndLinkOnTerminationRequest(self);
                const AuthenticatedWorkspace workspace = self.Authenticate(token);
                // Built only after Authenticate has succeeded; a failure leaves as an exception
                // and never as a partly filled dictionary.
                py::dict result;
                result["workspace_id"] = py::str(workspace.workspaceId);
                result["workspace_name"] = py::str(workspace.workspaceName);
                result["service_account_name"] = py::str(workspace.serviceAccountName);
                return result;
            },
            py::arg("token"), R"doc(
                Authenticate with service account token.

                Args:
                    token: Service account token, for example "zelto_sa:...".

                Returns:
                    Dictionary with workspace_id, workspace_name and service_account_name.

                Raises:
                    RuntimeError: If authentication fails.
                    ValueError: If the token is empty or its format is invalid.
                )doc")
        .def(
            "list_filespaces",
            [](PythonDaemonWrapper& self, const std::string& workspaceId) {
                EndLinkOnTerminationRequest(self);
                py::list result;
                // The returned container is a temporary that the loop keeps alive until its end.
                // When it is empty, the caller gets an empty list.
                for (const FilespaceSummary& filespace : self.ListFilespaces(workspaceId))
                {
                    // Declared inside the loop so that each filespace gets a dictionary of its
                    // own; a single one outside would put the same object into the list again and
                    // again.
                    py::dict entry;
                    entry["id"] = py::str(filespace.id);
                    entry["name"] = py::str(filespace.name);
                    entry["created"] = py::str(filespace.created);
                    entry["size"] = py::int_(filespace.size);
                    result.append(entry);
                }
                return result;
            },
            py::arg("workspace_id"), R"doc(
                List all filespaces in a workspace.

                Args:
                    workspace_id: Workspace UUID.

                Returns:
                    List of dictionaries with id, name, created and size.

                Raises:
                    RuntimeError: If not authenticated or the request fails.
                )doc")
        .def(
            "link_filespace",
            [](PythonDaemonWrapper& self, const std::string& workspaceId,
               const std::string& filespaceName, const std::string& filespaceId,
               const std::string& rootPath, const py::object& snapshotArgument,
               const py::object& allSnapshotsArgument) {
                // As strict as the other arguments: True is no snapshot id and 1 no flag, which
                // the library's own conversions would take.
                const bool snapshotIsId =
                    PyLong_Check(snapshotArgument.ptr()) && !PyBool_Check(snapshotArgument.ptr());
                // In Python bool is a subclass of int, so PyLong_Check alone accepts True. With
                // the second test, snapshot=True raises "snapshot must be an int or None, not
                // bool".
                if (!snapshotArgument.is_none() && !snapshotIsId)
                {
                    throw py::type_error(
                        "snapshot must be an int or None, not " +
                        py::str(snapshotArgument.get_type().attr("__name__")).cast<std::string>());
                }
                // There is no truth test: all_snapshots=1 raises "all_snapshots must be a bool,
                // not int", and None is refused too.
                if (!PyBool_Check(allSnapshotsArgument.ptr()))
                {
                    throw py::type_error("all_snapshots must be a bool, not " +
                                         py::str(allSnapshotsArgument.get_type().attr("__name__"))
                                             .cast<std::string>());
                }
                // Stays empty for None. The tests below ask whether an ID is present, not whether
                // it is nonzero, so snapshot=0 still selects the snapshot with ID 0.
                std::optional<std::uint32_t> snapshot;
                if (snapshotIsId)
                {
                    py::detail::make_caster<std::uint32_t> id;
                    // The type is known to be int, so a failure means that the number does not
                    // fit: -1 and 4294967296 both end here. The caster clears Python's own
                    // overflow error, which leaves room for this TypeError.
                    if (!id.load(snapshotArgument, false))
                    {
                        throw py::type_error("snapshot must be an unsigned 32-bit int");
                    }
                    snapshot = py::detail::cast_op<std::uint32_t>(id);
                }
                // Comparing addresses is enough because Python has exactly one True object and the
                // type was checked above.
                const bool allSnapshots = allSnapshotsArgument.ptr() == Py_True;
                // Stands between the two kinds of argument check. A wrong type is reported first
                // and leaves the request for the next call; a wrong value, tested below, is
                // reported only when no request was waiting.
                EndLinkOnTerminationRequest(self);
                if (snapshot && allSnapshots)
                {
                    throw std::invalid_argument(
                        "Link either one snapshot or all snapshots, not both");
                }
                // Without either argument the mode goes to the wrapper as constructed. Whether
                // exactly one of name and ID was given is not tested in this binding.
                FileSystemModeParam mode;
                if (snapshot)
                {
                    // Beyond the signed range the link record would read "no snapshot".
                    if (*snapshot > static_cast<std::uint32_t>(INT32_MAX))
                    {
                        // An ID of 3000000000 fits 32 unsigned bits and passes the conversion
                        // above, but is stopped here with ValueError; 2147483647 is the last one
                        // accepted.
                        throw std::invalid_argument(
                            "A snapshot link needs a snapshot ID of at most 2147483647");
                    }
                    mode.mode = FileSystemMode::SingleSnapshot;
                    // Cannot change the value, since the check above has limited it to the signed
                    // range.
                    mode.snapshotId = static_cast<std::int32_t>(*snapshot);
                }
                else if (allSnapshots)
                {
                    mode.mode = FileSystemMode::AllSnapshots;
                }
                return self.LinkFilespace(workspaceId, filespaceName, filespaceId, rootPath, mode);
            },
            py::arg("workspace_id"), py::arg("filespace_name"), py::arg("filespace_id"),
            py::arg("root_path"), py::kw_only(), py::arg("snapshot") = py::none(),
            py::arg("all_snapshots") = py::bool_(false), R"doc(
                Link to a filespace (by name or ID).

                Provide either filespace_name OR filespace_id, but not both.

                Args:
                    workspace_id: Workspace UUID.
                    filespace_name: Filespace name (empty string if using ID).
                    filespace_id: Filespace ID (empty string if using name).
                    root_path: Local root path for the filespace (default: "/").
                    snapshot: Keyword only: the ID of a snapshot to link read-only instead
                        of the live filespace.
                    all_snapshots: Keyword only: link every snapshot read-only, each under
                        "/Snapshot <id> <name>".

                Returns:
                    FileSystem object.

                Raises:
                    RuntimeError: If not authenticated, already linked, or the link fails.
                    TypeError: If snapshot is not an int or None, or all_snapshots not a
                        bool.
                    ValueError: If neither or both of name and ID are given, both snapshot
                        and all_snapshots are, or the snapshot ID is out of range.
                )doc")
        .def(
            "unlink_filespace",
            [](PythonDaemonWrapper& self) {
                // After a termination request the link is ended here and the call raises
                // RuntimeError, so a program that sees this error from unlink_filespace has no
                // second unlink to make.
                EndLinkOnTerminationRequest(self);
                // The unlink is complete before its backlog is looked at, so a warning raised as
                // an error does not mean that the filespace is still linked.
                WarnOfUploadBacklog(self.UnlinkFilespace());
            },
            R"doc(
                Unlink from the current filespace.

                Warns:
                    UploadPendingWarning: When written data was not uploaded yet; it is
                        uploaded at the next link with the same cache folders.

                Raises:
                    RuntimeError: If not linked or the unlink fails.
                )doc")
        .def("get_status", Guarded<&PythonDaemonWrapper::GetStatus>(), R"doc(
                Get daemon and filespace status.

                Returns:
                    Dictionary of status information.
                )doc")
        .def("is_running", Guarded<&PythonDaemonWrapper::IsRunning>(), R"doc(
                Check if daemon is running.

                Returns:
                    True if the daemon is running.
                )doc")
        .def("is_linked", Guarded<&PythonDaemonWrapper::IsLinked>(), R"doc(
                Check if linked to a filespace.

                Returns:
                    True if a filespace is linked.
                )doc")
        .def("get_connect", Guarded<&PythonDaemonWrapper::GetConnect>(), R"doc(
                Get the Connect interface for external file operations.

                Returns:
                    Connect object.

                Raises:
                    RuntimeError: If not linked or Connect is not available.
                )doc");
}
