#pragma once

#include "MetaStore/Common/ConstBoxedKey.h"
#include "MetaStore/Common/MetaStoreStage.h"
#include "MetaStore/Common/StageAccessor.h"

#include <cstdint>
#include <optional>

// A reading stage that can tell whether what a live point read of a key through it would show
// may have changed: the stamp it gives moves before any such change takes effect, so a reader
// that kept the answer of a read made under a stamp may give that answer again while the stamp is
// still the same. Not thread-safe, as every stage.
class StageRecordStamp
{
public:
    virtual ~StageRecordStamp() = default;

    // None when the stage gives no such promise for the key (a computed record, a store that
    // keeps no write count).
    virtual std::optional<std::uint64_t> GetRecordStamp(const ConstBoxedKey& key) const = 0;

    // The stage that stamps the point reads made through `start`: the first from `start` down
    // that offers a stamp, unless a reading stage that offers none comes before it (its answers
    // may change by themselves); null then, and when there is none.
    static const StageRecordStamp* FindFor(MetaStoreStage* start)
    {
        for (MetaStoreStage* stage = start; stage != nullptr; stage = stage->GetNextStage())
        {
            if (const auto* stamp = dynamic_cast<const StageRecordStamp*>(stage))
            {
                return stamp;
            }
            if (dynamic_cast<const StageAccessor*>(stage) != nullptr)
            {
                return nullptr;
            }
        }
        return nullptr;
    }
};
