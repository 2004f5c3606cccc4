#pragma once

#include <pybind11/pybind11.h>

// Defines the class Daemon in the module.
void RegisterDaemonClass(pybind11::module_& module);
