#pragma once

// What an armed debug point does when it fires: throw a chosen exception, sleep, block the thread
// for good, or end the process. The action registry (DebugActionRegistry.h) holds one object of
// each action and every point armed with it shares that object; actions run on the thread that
// passes the point.

#include "Common/BasicTypes/ExceptionWrapper.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class DebugPoint;

class DebugActionBase
{
public:
    virtual ~DebugActionBase() = default;
};

class DebugAction : public DebugActionBase
{
public:
    explicit DebugAction(std::string name)
        : name(std::move(name))
    {}

    const std::string& GetName() const { return name; }

    // Writes "Fire(<action>) at <file>:<line> in <function>" of the point at fatal level to the
    // default logger, then runs the action; what it throws leaves unchanged.
    virtual void Fire(const DebugPoint& point);

protected:
    virtual void DoFire() = 0;

private:
    const std::string name;
};

// Throws E, built by `make`, with the additional argument "RAISED BY DEBUGPOINT!!!" that tells
// injected failures from real ones.
template <typename E>
class RaiseAction : public DebugAction
{
public:
    RaiseAction(const std::string& className, std::function<E()> make)
        : DebugAction("Raise" + className)
        , make(std::move(make))
    {}

protected:
    void DoFire() override { THROW_EXCEPTION(make(), "RAISED BY DEBUGPOINT!!!"); }

private:
    std::function<E()> make;
};

// How the wait actions sleep; tests put a shorter sleep in place.
using DebugWaitSleep = std::function<void(std::chrono::seconds)>;
// Replaces the sleep of the wait actions and returns the previous one. REQUIRES: no wait action
// runs meanwhile.
DebugWaitSleep SetDebugWaitSleep(DebugWaitSleep sleep);
void RunDebugWaitSleep(std::chrono::seconds duration);

// Sleeps N seconds on the calling thread.
template <unsigned N>
class WaitAction : public DebugAction
{
public:
    WaitAction()
        : DebugAction("Wait" + std::to_string(N))
    {}

protected:
    void DoFire() override { RunDebugWaitSleep(std::chrono::seconds(N)); }
};

// Blocks the calling thread for the rest of the process's life.
class SuspendAction : public DebugAction
{
public:
    SuspendAction()
        : DebugAction("Suspend")
    {}

protected:
    void DoFire() override;

private:
    std::mutex mutex;
    std::condition_variable never;
};

// Kills the own process with SIGKILL: no handler, destructor or log flush runs.
class CrashAction : public DebugAction
{
public:
    CrashAction()
        : DebugAction("Crash")
    {}

protected:
    void DoFire() override;
};

// Accesses memory through a null pointer, so the crash handlers report a SIGSEGV.
class SegfaultAction : public DebugAction
{
public:
    SegfaultAction()
        : DebugAction("Segfault")
    {}

protected:
    void DoFire() override;
};

// Recurses without bound until the calling thread's stack is exhausted.
class StackOverflowAction : public DebugAction
{
public:
    StackOverflowAction()
        : DebugAction("StackOverflow")
    {}

protected:
    void DoFire() override;
};

// DevSupport's own actions, one object each: the crash, stall and wait actions and the raise
// actions of the exceptions of Common. The modules above enter the raise actions of their own
// exceptions (see DebugActionRegistry.h).
std::vector<std::shared_ptr<DebugAction>> MakeDebugActions();
