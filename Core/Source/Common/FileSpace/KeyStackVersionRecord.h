#pragma once

#include "Common/FileSpace/KeyStackVersion.h"
#include "Common/Utils/ExecutableVersion.h"

class ConstTuple;

// The version record that a metadata store answers: the key-stack version of its data and the
// version of the program that keeps it.
struct KeyStackVersionRecord
{
    KeyStackVersion keyStackVersion;
    ExecutableVersion::SemVer programVersion;

    friend bool operator==(const KeyStackVersionRecord&, const KeyStackVersionRecord&) = default;
};

// Reads a record from its value tuple: element 0 a sub-tuple of three integers (major, minor and
// build, of which the low 8, 8 and 32 bits count), element 1 the key-stack version as an integer
// (its low 16 bits). Throws std::out_of_range when an element is missing, std::runtime_error when
// an integer element holds another type, and SerializationException when element 0 is not a
// sub-tuple.
KeyStackVersionRecord ParseKeyStackVersionRecord(const ConstTuple& value);
