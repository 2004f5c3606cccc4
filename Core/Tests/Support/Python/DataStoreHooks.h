#pragma once

// Test hooks of zeltorane_native_testing that register and read data stores of a linked
// zeltorane_native.Daemon, as an administrator's program would before the Python Connect object
// exists: the registry over the filespace's key store "GlobalKeystore", the secret key encrypted
// once for the hub and once for the administrators' group.

#include <pybind11/pybind11.h>

// Adds register_data_store and get_data_store to the module.
void AddDataStoreHooks(pybind11::module_& module);
