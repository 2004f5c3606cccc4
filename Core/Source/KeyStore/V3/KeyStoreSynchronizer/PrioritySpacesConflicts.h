#pragma once

#include "Common/Log/Logger.h"
#include "MetaStore/Common/ResolutionStrategy.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace V3 {

// The synchroniser's conflict strategy for its priority key spaces: there a conflicting key is
// settled without looking at versions. A delete that comes from the hub wins; otherwise our side
// stays. Conflicts outside those spaces are not handled (an empty answer), so the store asks the
// next strategy. Holds no state beyond its list; used on the synchroniser's fiber.
class PrioritySpacesConflicts : public ResolutionStrategy, public Logger
{
public:
    // `prioritySpaces`: the key-space numbers (element 0 of a user key) it answers for.
    explicit PrioritySpacesConflicts(std::vector<std::uint8_t> prioritySpaces);

    // The key space of the first pair's key decides for the whole conflict. Inside a priority
    // space: one transaction of each pair's winner in pair order, then their non-conflicting
    // updates in order, every update with the zero Version; each resolution is logged at
    // information level in the brief form. Outside: an empty list.
    std::vector<TransactionUpdates>
    ResolveConflict(const TransactionConflictsProvider& conflicts) override;

    // An empty function: the strategy judges the key space itself.
    std::function<bool(const ConstTuple&)> GetConflictFilter() const override;

private:
    bool IsPrioritySpace(const ConstTuple& key) const;

    std::vector<std::uint8_t> prioritySpaces;
};

} // namespace V3
