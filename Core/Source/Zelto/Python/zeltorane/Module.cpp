#include "Zelto/Python/zeltorane/PyDaemon.h"

#include <pybind11/pybind11.h>

namespace py = pybind11;

// PYBIND11_MODULE refuses an interpreter of another minor version than the one this file was
// compiled against, with the message "Python version mismatch: module was compiled for Python
// %s, but the interpreter version is incompatible: %s.", before any module object exists.
PYBIND11_MODULE(zeltorane_native, module)
{
    module.doc() = "Zeltorane Python binding - native module";
    module.attr("__version__") = ZELTORANE_VERSION;

    // --- classes: Daemon, FileSystem, Connect, in this order ---
    RegisterDaemonClass(module);
    // --- end of classes ---
}
