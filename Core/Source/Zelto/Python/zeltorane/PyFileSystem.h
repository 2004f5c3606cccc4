#pragma once

#include "Zelto/Python/zeltorane/PythonFileSystemWrapper.h"

#include <pybind11/pybind11.h>

#include <memory>

// Defines the class FileSystem in the module; Python cannot construct it.
void RegisterFileSystemClass(pybind11::module_& module);

// A wrapper over the facade whose unlocked sections release the interpreter lock.
std::shared_ptr<PythonFileSystemWrapper> MakePythonFileSystemWrapper(FileSystem* facade);
