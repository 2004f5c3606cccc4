#include "Zelto/Python/zeltorane/PyDaemon.h"

#include "Zelto/Python/zeltorane/ProcessEnd.h"
#include "Zelto/Python/zeltorane/PythonDaemonWrapper.h"

#include <pybind11/stl.h>

namespace py = pybind11;

namespace PyDaemonLocal {

// Binds a wrapper method so that it first raises SystemExit once the process was asked to end:
// only `stop` is left to a program that wants to wind down.
template <auto Method>
auto Guarded()
{
    return [](PythonDaemonWrapper& self) {
        ThrowIfTerminationRequested();
        return (self.*Method)();
    };
}

} // namespace PyDaemonLocal

using PyDaemonLocal::Guarded;

void RegisterDaemonClass(py::module_& module)
{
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
                 ThrowIfTerminationRequested();
                 return std::make_unique<PythonDaemonWrapper>(config);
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
        .def("stop", &PythonDaemonWrapper::Stop, R"doc(
                Stop the daemon.

                Unlinks any connected filespaces and shuts down all daemon services.

                Raises:
                    RuntimeError: If stop fails.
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
                )doc");
}
