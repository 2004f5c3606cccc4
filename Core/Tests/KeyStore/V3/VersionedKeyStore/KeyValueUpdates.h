#pragma once

// Test support for the conflict tests: updates of one-element text keys and their texts.

#include "Common/BasicTypes/Version.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/KeyValue.h"
#include "KeyStore/Common/KeyValueUpdateFormat.h"
#include "MetaStore/Common/TransactionUpdates.h"

#include <string>
#include <vector>

namespace ConflictTest {

// A put of (name) with the value (value) or, for any other kind, a delete without a value.
inline KeyValueUpdate Update(KeyStoreOperation kind, const std::string& name,
                             const Version& version, const std::string& value = "")
{
    KeyValueUpdate update;
    update.kind = kind;
    update.key = MakeTuple(name);
    if (kind == KeyStoreOperation::Put)
    {
        update.value = MakeTuple(value);
    }
    update.version = version;
    return update;
}

// The FormatKeyValueUpdate texts, in order.
inline std::vector<std::string> Texts(const TransactionUpdates& updates)
{
    std::vector<std::string> texts;
    for (const KeyValueUpdate& update : updates)
    {
        texts.push_back(FormatKeyValueUpdate(update));
    }
    return texts;
}

} // namespace ConflictTest
