#pragma once

#include <string>

// The object through which a store checks and deletes a bucket; stores leave it out of their
// listings. A leading dot and the nil UUID keep it apart from every data object.
inline constexpr const char* probeObjectName = ".zelto_00000000-0000-0000-0000-000000000000";

// The probe object's key under an object prefix: the name alone for an empty prefix, otherwise
// prefix + "/" + name.
std::string ProbeObjectKey(const std::string& objectPrefix);
