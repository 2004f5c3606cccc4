#pragma once

// A test-only HTTP server for the Python tests of HTTP link files: the fault server on
// 127.0.0.1 serving bytes by path with ranged reads (RangedWebContent), and the requests it was
// sent. It runs on threads of its own and never calls back into Python.

#include <pybind11/pybind11.h>

// Adds the class WebFileServer to the module.
void AddWebServerHooks(pybind11::module_& module);
