#pragma once

#include "KeyStore/Common/KeyValue.h"

#include <string>

// "KeyValueUpdate2(PUT, <key> -> <value>, <version>)", tuples and the version in their text forms;
// any kind but Put is written "DELETE".
std::string FormatKeyValueUpdate(const KeyValueUpdate& update);

// "KeyValueUpdate2(PUT, <key>, <value size> bytes, <version>)": the form for logs above trace
// level, which never carry whole values (they hold file names and wrapped keys).
std::string FormatKeyValueUpdateBrief(const KeyValueUpdate& update);

// "KeyValueUpdate1(PUT, <key> -> (<value bytes as upper-case hex>), <version>)".
std::string FormatKeyValueUpdateRaw(const KeyValueUpdate& update);
