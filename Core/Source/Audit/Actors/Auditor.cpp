#include "Audit/Actors/Auditor.h"

#include "Actors/CallActor.h"
#include "Audit/Utils/AuditDirAccess.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Log/Logger.h"
#include "ConfigManager/ConfigManagerBase.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

Auditor::Auditor(const AuditorParams& params, std::unique_ptr<AuditorPipelineBuilderBase> builder,
                 std::unique_ptr<TimeProvider> provider)
    : configManager(params.configManager)
    , fileSystem(params.fileSystem)
    , settings([this] { return AwaitGetAuditDirCreationStatus(fileSystem); })
    , advancePeriod(params.advancePeriod)
    , timers("AuditorTimerDispatcher",
             provider ? std::move(provider) : std::make_unique<SteadyTimeProvider>())
    , helper(std::move(builder), this)
    , switchMutex(this)
{}

Auditor::~Auditor()
{
    pipeline.clear();
}

void Auditor::OnStart()
{
    settings.Apply(CallActor(GetCurrentPriority(), configManager,
                             &ConfigManagerBase::RegisterActorForTargets, std::string("Auditor"),
                             std::vector<std::string>{"Audit"}));
    switchMutex.Lock();
    ScopedAction unlock([this] { switchMutex.Unlock(); });
    if (settings.IsEnabled())
    {
        TurnOn();
    }
    else
    {
        TurnOff();
    }
    ScheduleAdvance();
}

void Auditor::StopChildren()
{
    helper.ClearPipeline(&pipeline);
    CallableActor::StopChildren();
}

void Auditor::SubscribeSettingChanges(const std::shared_ptr<AuditSettingChangesHandler>& handler)
{
    subscribers.Add(handler);
    Notify(settings.IsEnabled());
}

void Auditor::UnsubscribeSettingChanges(const std::shared_ptr<AuditSettingChangesHandler>& handler)
{
    subscribers.Remove(handler);
}

void Auditor::Shutdown()
{
    if (shutDown)
    {
        return;
    }
    shutDown = true;
    switchMutex.Lock();
    ScopedAction unlock([this] { switchMutex.Unlock(); });
    timers.Shutdown();
    if (calls)
    {
        calls->Close();
    }
    helper.StopPipeline(&pipeline);
}

bool Auditor::AcquireCall() const
{
    return !pipeline.empty() && calls && calls->Acquire();
}

void Auditor::ReleaseCall() const
{
    calls->Release();
}

void Auditor::Put(AuditFsEvent event) const
{
    if (!AcquireCall())
    {
        THROW_EXCEPTION(InvalidStateException("Pipeline is empty"));
    }
    const ScopedAction release([this] { ReleaseCall(); });
    try
    {
        auto record = std::make_unique<AuditRecord>(event);
        pipeline.front()->Put(record);
    }
    catch (const std::exception& error)
    {
        if (GetLogger().IsEnabled(LogLevel::Error))
        {
            GetLogger().Log(LogLevel::Error, error.what());
        }
    }
}

AuditRecords Auditor::Get(AuditQuery query, AuditQueryLimiter limiter) const
{
    if (!AcquireCall())
    {
        THROW_EXCEPTION(InvalidStateException("Pipeline is empty"));
    }
    const ScopedAction release([this] { ReleaseCall(); });
    return pipeline.front()->Get(query, limiter);
}

void Auditor::Reconfigure(const Config::SettingList& list)
{
    if (shutDown)
    {
        return;
    }
    switchMutex.Lock();
    ScopedAction unlock([this] { switchMutex.Unlock(); });
    const bool old = settings.IsEnabled();
    settings.Apply(list);
    const bool now = settings.IsEnabled();
    // Shutdown may have run while this call waited for the mutex.
    if (old == now || shutDown)
    {
        return;
    }
    Notify(now);
    if (now)
    {
        TurnOn();
    }
    else
    {
        TurnOff();
    }
}

Config::EffectiveConfigMap Auditor::GetEffectiveConfig() const
{
    return settings.GetEffectiveConfig();
}

Config::ConfigApplyStatusList Auditor::GetConfigStatus() const
{
    return settings.GetApplyStatus();
}

void Auditor::DispatcherAdvance()
{
    if (shutDown)
    {
        return;
    }
    const ScopedAction next([this] { ScheduleAdvance(); });
    // Counted, so that a timer callback suspended in a store keeps that store alive.
    const bool counted = AcquireCall();
    const ScopedAction release([this, counted] {
        if (counted)
        {
            ReleaseCall();
        }
    });
    timers.Advance();
}

void Auditor::TurnOn()
{
    // Built aside: a call that arrives while a store's construction or Init waits must not enter
    // a pipeline that is not complete.
    AuditorPipeline started;
    std::exception_ptr failure;
    try
    {
        helper.StartPipeline({this, &timers}, &started);
    }
    catch (...)
    {
        failure = std::current_exception();
    }
    if (failure)
    {
        // Destroying a store may wait on the file system: not inside the handler.
        helper.ClearPipeline(&started);
        std::rethrow_exception(failure);
    }
    pipeline = std::move(started);
    calls = std::make_unique<RemoveLock>(RemoveLock::ForContext(this));
    timers.Start();
}

void Auditor::TurnOff()
{
    timers.Shutdown();
    if (calls)
    {
        // New calls are refused from here on; those under way end first.
        calls->Close();
    }
    helper.StopPipeline(&pipeline);
    helper.ClearPipeline(&pipeline);
    calls.reset();
}

void Auditor::Notify(bool on) const
{
    subscribers.NotifyEach(
        [this](const std::exception_ptr&) {
            GetLogger().Log(LogLevel::Error,
                            CurrentExceptionToString("Audit setting change not delivered: "));
        },
        AuditSettingChanges{on});
}

void Auditor::ScheduleAdvance()
{
    const ActorRef self = GetSelf().lock();
    if (!self)
    {
        return;
    }
    SendDelayed(
        static_cast<std::int64_t>(advancePeriod), self,
        MakeCallQuery(GetCurrentPriority(), self, &AuditTimerDispatcher::DispatcherAdvance));
}
