#pragma once

#include "MetaStore/Common/MetaStoreStage.h"
#include "MetaStore/Common/MetaStoreUpdater.h"

struct MetaStoreUpdate;

// The stage named "PartialValues" that lets a writer change some elements of a stored value
// without sending the others. At commit, every put of a user record (App key space) in a Local
// set is merged element by element into the value the key had before (the previous value the
// stages below filled in during the prepare). In the put's value tuple the marker Any keeps the
// stored element at its position (an Empty element when there is none), AnySuffix keeps it too
// and also keeps the stored elements beyond the put's length; any other element replaces the one
// at its position. Without AnySuffix the result has the put's length. The merged value carries
// no version data, so the stages that stamp values must lie below this one.
//
// It answers no reads. Runs on the store's thread; not thread-safe.
class MetaStorePartialValues : public MetaStoreStage, public MetaStoreUpdater
{
public:
    explicit MetaStorePartialValues(const Logger& parent);

    // Passes Init down, then finds the nearest updater below.
    void Init() override;

    // Passed to the updater below (nothing without one).
    void PrepareUpdates(const std::vector<MetaStoreUpdates*>& updates) override;

    // Merges the puts of the Local sets, then commits through the updater below. REQUIRES: the
    // sets were prepared. A malformed value throws (BadValueException, std::out_of_range) before
    // the updater below commits, so nothing is written; the puts merged before stay merged.
    void CommitUpdates(const std::vector<MetaStoreUpdates*>& updates) override;

    // Passed to the updater below (nothing without one).
    void Flush() override;

    // Merges one put of a user record into its previous value (nothing when there is none or it
    // is a deleted record's); other updates stay as they are.
    static void MergePartialValue(MetaStoreUpdate& update);

private:
    MetaStoreUpdater* lowerUpdater = nullptr;
};
