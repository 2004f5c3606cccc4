#pragma once

// The one actor per filespace client that keeps the audit trail. It follows the filespace setting
// "Audit.FsEvents": while it is on, the audit pipeline exists and every event becomes a record
// handed to the pipeline's head; while it is off, there is no pipeline. Each change is announced
// to the subscribers before the pipeline is built or torn down.
//
// The stores' periodic work runs on the auditor's timer dispatcher, which a message the auditor
// sends to itself every advancePeriod milliseconds advances.
//
// Store calls suspend the auditor's fiber on the file-system actor, so Put, Get and a timer
// advance may be under way together. Each is counted for the pipeline it entered: the pipeline is
// stopped and destroyed only after they have ended, and no call enters a pipeline that is being
// taken down. Switching on and off and Shutdown run one at a time, in arrival order.

#include "Actors/ActorRef.h"
#include "Actors/CallableActor.h"
#include "Actors/EventHandlers.h"
#include "Actors/Mutex.h"
#include "Actors/RemoveLock.h"
#include "Audit/AuditSettings.h"
#include "Audit/AuditorBase.h"
#include "Audit/Stores/AuditorPipelineHelper.h"
#include "Common/Time/TimerDispatcher.h"
#include "ConfigManager/Configurable.h"

#include <cstdint>
#include <memory>

struct AuditorParams
{
    // The configuration manager, with which the auditor registers for the section "Audit".
    ActorRef configManager;
    // Asked only for the audit directory's status.
    ActorRef fileSystem;
    // Milliseconds between two advances of the timer dispatcher.
    std::uint64_t advancePeriod = 5000;
};

// Sent by the auditor to itself only.
class AuditTimerDispatcher
{
public:
    virtual ~AuditTimerDispatcher() = default;
    virtual void DispatcherAdvance() = 0;
};

class Auditor : public CallableActor<AuditorBase, Config::Configurable, AuditTimerDispatcher>
{
public:
    // Sends nothing and builds no store. `provider` is the dispatcher's clock (the steady clock
    // when null).
    Auditor(const AuditorParams& params, std::unique_ptr<AuditorPipelineBuilderBase> builder,
            std::unique_ptr<TimeProvider> provider = nullptr);
    // Destroys the stores before the dispatcher they registered their timers on.
    ~Auditor() override;

    // Registers for "Audit", switches auditing as the setting says and schedules the first
    // advance. A failure to register or to build the pipeline fails the start.
    void OnStart() override;
    // Destroys the stores, last to first, then stops as every actor does.
    void StopChildren() override;

    void
    SubscribeSettingChanges(const std::shared_ptr<AuditSettingChangesHandler>& handler) override;
    void
    UnsubscribeSettingChanges(const std::shared_ptr<AuditSettingChangesHandler>& handler) override;
    void Shutdown() override;
    void Put(AuditFsEvent event) const override;
    AuditRecords Get(AuditQuery query, AuditQueryLimiter limiter) const override;

    // A change of the flag is announced to the subscribers (when there are any) and then applied:
    // the pipeline is built or torn down. Ignored once Shutdown has run. A failure to build the
    // pipeline reaches the caller; auditing then stays on without stores.
    void Reconfigure(const Config::SettingList& settings) override;
    Config::EffectiveConfigMap GetEffectiveConfig() const override;
    Config::ConfigApplyStatusList GetConfigStatus() const override;

    // Advances the dispatcher (failing while auditing is off) and schedules the next advance;
    // once Shutdown has run it does neither.
    void DispatcherAdvance() override;

private:
    // REQUIRES: the switch mutex is held.
    void TurnOn();
    void TurnOff();
    // Every subscriber in order; one that throws is logged and the others are still told.
    void Notify(bool on) const;
    void ScheduleAdvance();
    // Counts a call into the current pipeline; false when there is none to enter (off, being
    // taken down, or shut down).
    bool AcquireCall() const;
    void ReleaseCall() const;

    ActorRef configManager;
    ActorRef fileSystem;
    AuditSettingsState settings;
    std::uint64_t advancePeriod;
    TimerDispatcher timers;
    AuditorPipelineHelper helper;
    Mutex switchMutex;
    EventHandlers<const AuditSettingChanges&> subscribers;
    // The head first; empty while auditing is off. Declared after the dispatcher, so destroyed
    // before it.
    AuditorPipeline pipeline;
    // The calls under way in the current pipeline; made when the pipeline is started, closed
    // when it is taken down or Shutdown runs.
    mutable std::unique_ptr<RemoveLock> calls;
    bool shutDown = false;
};
