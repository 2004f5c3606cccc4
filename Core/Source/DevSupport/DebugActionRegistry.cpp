#include "DevSupport/DebugActionRegistry.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

DebugActionRegistry::DebugActionRegistry()
{
    for (auto& action : MakeDebugActions())
    {
        Register(std::move(action));
    }
}

DebugActionRegistry& DebugActionRegistry::Instance()
{
    // Modules register from static initialisers, in whatever order the linker laid their objects
    // out: made on first use, the registry exists before the first of them asks for it.
    static DebugActionRegistry registry;
    return registry;
}

void DebugActionRegistry::Register(std::shared_ptr<DebugAction> action)
{
#ifdef ZT_DEBUG_POINTS
    std::lock_guard lock(mutex);
    const std::string& name = action->GetName();
    if (actions.contains(name))
    {
        THROW_EXCEPTION(
            InvalidArgumentException("A debug action named " + name + " is registered already"),
            name);
    }
    actions.emplace(name, std::move(action));
#else
    // A build without the debug-point option has no action to arm.
    (void)action;
#endif
}

DebugAction* DebugActionRegistry::Find(const std::string& name) const
{
    std::lock_guard lock(mutex);
    const auto found = actions.find(name);
    return found == actions.end() ? nullptr : found->second.get();
}

std::vector<std::string> DebugActionRegistry::GetNames() const
{
    std::lock_guard lock(mutex);
    std::vector<std::string> names;
    names.reserve(actions.size());
    for (const auto& entry : actions)
    {
        names.push_back(entry.first);
    }
    return names;
}

uint64_t DebugActionRegistry::GetCount() const
{
    std::lock_guard lock(mutex);
    return actions.size();
}
