#pragma once

// Turns the native exceptions that leave a bound method into the Python exceptions a Python
// caller expects (PermissionError for wrong credentials, FileNotFoundError for a bad path, ...).

// Registers the translators with pybind11. Call once per module, after the module object exists
// and before the classes are defined; the rules for the more specific types win over those of
// their bases.
void RegisterExceptionTranslators();

// The message of the Python error raised for an exception of a type nothing else recognises.
inline constexpr const char* kUnrecognisedNativeExceptionText =
    "A native exception of an unrecognised type occurred.";
