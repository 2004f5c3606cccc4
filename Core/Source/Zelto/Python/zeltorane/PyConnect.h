#pragma once

#include <pybind11/pybind11.h>

// Defines the class Connect in the module; Python cannot construct it.
void RegisterConnectClass(pybind11::module_& module);
