#pragma once

// Builds, starts, stops and clears the auditor's pipeline: a vector of stores owned by the
// auditor, the head first, each chained to the one after it. Used on the auditor's fiber only.

#include "Actors/Mutex.h"
#include "Audit/Stores/AuditorPipelineBuilder.h"
#include "Audit/Stores/AuditorStore.h"

#include <memory>
#include <vector>

class Actor;

using AuditorPipeline = std::vector<std::unique_ptr<AuditorStore>>;

class AuditorPipelineHelperBase
{
public:
    explicit AuditorPipelineHelperBase(std::unique_ptr<AuditorPipelineBuilderBase> builder);
    virtual ~AuditorPipelineHelperBase() = default;

    // Builds the pipeline into the empty vector, then runs every store's Init, head first. On a
    // failure the stores built so far stay in the vector; the caller clears them.
    virtual void StartPipeline(const AuditorStoreBase::InitParams& params,
                               AuditorPipeline* pipeline);
    // Every store's Deinit, head first; the stores stay.
    virtual void StopPipeline(AuditorPipeline* pipeline);
    // Destroys the stores from the last to the first and leaves the vector empty.
    virtual void ClearPipeline(AuditorPipeline* pipeline);

    // Appends the builder's stores, each made the next of the one before it.
    void BuildPipeline(AuditorPipeline* pipeline) const;

private:
    std::unique_ptr<AuditorPipelineBuilderBase> builder;
};

// Keeps two stops apart: a store's Deinit may suspend the fiber, and a second stop must not enter
// the stores while the first is still under way.
class AuditorPipelineHelper : public AuditorPipelineHelperBase
{
public:
    // The mutex is bound to `context`, the auditor.
    AuditorPipelineHelper(std::unique_ptr<AuditorPipelineBuilderBase> builder, Actor* context);

    void StopPipeline(AuditorPipeline* pipeline) override;

private:
    Mutex mutex;
};
