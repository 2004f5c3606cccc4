#include "ObjectStore/Common/AwsSdkManager.h"
#include "Zelto/Python/zeltorane/ErrorTranslation.h"
#include "Zelto/Python/zeltorane/ProcessEnd.h"
#include "Zelto/Python/zeltorane/PyConnect.h"
#include "Zelto/Python/zeltorane/PyDaemon.h"
#include "Zelto/Python/zeltorane/PyFileSystem.h"

#include <pybind11/pybind11.h>

namespace py = pybind11;

// PYBIND11_MODULE refuses an interpreter of another minor version than the one this file was
// compiled against, with the message "Python version mismatch: module was compiled for Python
// %s, but the interpreter version is incompatible: %s.", before any module object exists. A
// native exception thrown below fails the import with an ImportError carrying its message, a
// Python error with ImportError "initialization failed" caused by it.
PYBIND11_MODULE(zeltorane_native, module)
{
    module.doc() = "Zeltorane Python binding - native module";
    module.attr("__version__") = ZELTORANE_VERSION;

    // Counted: every daemon's object-store clients share this one set-up of the HTTP layer.
    AwsSdkManager::InitApi();
    // A component that asks the process to end must not take the interpreter with it.
    InstallPythonTerminationHandler();
    RegisterExceptionTranslators(module);

    // --- classes (Daemon, FileSystem, Connect), in this order ---
    RegisterDaemonClass(module);
    RegisterFileSystemClass(module);
    RegisterConnectClass(module);
    // --- end of classes ---
}
