#pragma once

// The C++ tests' reuse of RSA pairs (ReusedRsaKeys) for the daemons a Python test runs in its own
// process: the product module's key making, not this module's copy of it, is the one redirected.

#include <pybind11/pybind11.h>

// Adds the class ReusedRsaKeys to the module.
void AddKeyMakingHooks(pybind11::module_& module);
