#pragma once

#include "KeyStore/Common/KeyValue.h"
#include "MetaStore/Common/BoxedKeyValue.h"
#include "MetaStore/Common/KeySpace.h"

#include <bitset>
#include <functional>
#include <initializer_list>
#include <optional>

// A secondary index in the store users' terms: which keys get an entry, and the entry of a record
// (an entry with an empty key means none).
struct MetaStoreIndexBuilder
{
    std::function<bool(const ConstTuple&)> filter;
    std::function<KeyValue(const ConstKeyValue&)> builder;
};

// The same in the stages' terms; an entry whose key has no unboxed part means none.
struct StageIndexBuilder
{
    using KeySpaceSet = std::bitset<256>;

    std::function<bool(const ConstBoxedKey&)> filter;
    std::function<BoxedKeyValue(const ConstBoxedKey&, const ConstBoxedValue&)> builder;
    // The key spaces of the records that may have an entry, when the index names them: its
    // builder then gives none for a record of any other space, so a commit does not ask it
    // about those (most of a commit's updates are the stages' own bookkeeping). Unset: any
    // space may have an entry, and the builder sees every record.
    std::optional<KeySpaceSet> sourceSpaces;

    static KeySpaceSet Spaces(std::initializer_list<KeySpace> spaces)
    {
        KeySpaceSet set;
        for (const KeySpace space : spaces)
        {
            set.set(space);
        }
        return set;
    }

    bool MayIndex(KeySpace space) const { return !sourceSpaces || sourceSpaces->test(space); }
};
