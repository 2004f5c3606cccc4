#pragma once

#include "ObjectStore/Common/ObjectStoreExceptions.h"

#include <string>

// The text of an object-store failure as the scheduler's log lines write it: the message, or for
// a wrapped failure its short report (message and additional arguments), on one line.
std::string ObjectStoreErrorText(const ObjectStoreException& error);
