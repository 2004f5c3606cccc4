#pragma once

#include "Common/BasicTypes/Exceptions.h"

// A file would need more blocks than a 32-bit block index can count.
ZT_DECLARE_EXCEPTION_WITH_MESSAGE(FileTooBigException, std::runtime_error,
                                  "File size limit exceeded.");
