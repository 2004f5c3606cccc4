#pragma once

#include "MetaStore/Common/BoxedKeyValue.h"
#include "MetaStore/Common/ConflictException.h"

#include <string>
#include <vector>

// Conflicts that were rejected, with the key/values of our side that they concern. The message
// is the brief text of each key/value (key, versions and value length, never the value: it holds
// file names) followed by "; ".
class ConflictExtendedException : public ConflictException
{
public:
    explicit ConflictExtendedException(std::vector<BoxedKeyValue>&& rejected);

    const std::vector<BoxedKeyValue>& GetKeyValues() const { return keyValues; }

private:
    std::vector<BoxedKeyValue> keyValues;
};
