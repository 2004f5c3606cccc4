/*
 * Turns the builder's stores into a linked chain and drives it through start, stop and teardown;
 * the vector owns the stores, while the links between them are raw pointers.
 */
#include "Audit/Stores/AuditorPipelineHelper.h"

#include "Common/BasicTypes/ScopedAction.h"

#include <utility>

AuditorPipelineHelperBase::AuditorPipelineHelperBase(
    std::unique_ptr<AuditorPipelineBuilderBase> builder)
    : builder(std::move(builder))
{}

void AuditorPipelineHelperBase::BuildPipeline(AuditorPipeline* pipeline) const
{
    builder->Build([pipeline](std::unique_ptr<AuditorStore> store) {
        if (!pipeline->empty())
        {
            // Linking comes before the move, after which `store` is null. The store object itself
            // stays in place when the vector grows, so the raw link stays valid.
            pipeline->back()->SetNext(store.get());
        }
        pipeline->push_back(std::move(store));
    });
}

void AuditorPipelineHelperBase::StartPipeline(const AuditorStoreBase::InitParams& params,
                                              AuditorPipeline* pipeline)
{
    BuildPipeline(pipeline);
    for (const auto& store : *pipeline)
    {
        store->Init(params);
    }
}

void AuditorPipelineHelperBase::StopPipeline(AuditorPipeline* pipeline)
{
    for (const auto& store : *pipeline)
    {
        store->Deinit();
    }
}

void AuditorPipelineHelperBase::ClearPipeline(AuditorPipeline* pipeline)
{
    // Popping one by one fixes the order of destruction, which vector::clear leaves unspecified.
    while (!pipeline->empty())
    {
        pipeline->pop_back();
    }
}

AuditorPipelineHelper::AuditorPipelineHelper(std::unique_ptr<AuditorPipelineBuilderBase> builder,
                                             Actor* context)
    : AuditorPipelineHelperBase(std::move(builder))
    , mutex(context)
{}

void AuditorPipelineHelper::StopPipeline(AuditorPipeline* pipeline)
{
    mutex.Lock();
    // Also unlocks when a Deinit throws, so that a waiting stop can go on.
    ScopedAction unlock([this] { mutex.Unlock(); });
    AuditorPipelineHelperBase::StopPipeline(pipeline);
}
