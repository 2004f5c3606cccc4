#pragma once

#include "Zelto/Python/zeltorane/PythonFileSystemWrapper.h"

#include <pybind11/pybind11.h>

#include <functional>
#include <memory>

// Defines the class FileSystem in the module; Python cannot construct it.
void RegisterFileSystemClass(pybind11::module_& module);

// Runs the work with the interpreter lock released when the calling thread holds it, else
// directly: a binding that released the lock for a whole call may reach a wrapper that releases
// it around each of its waits. The wrappers' unlocked runner.
void RunReleasingTheInterpreterLock(const std::function<void()>& work);

// A wrapper over the facade whose unlocked sections release the interpreter lock.
std::shared_ptr<PythonFileSystemWrapper> MakePythonFileSystemWrapper(FileSystem* facade);
