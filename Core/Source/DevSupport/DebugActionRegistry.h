#pragma once

// The process's table of debug actions, by name: what DebugPointManager arms its points with.
// DevSupport enters its own actions (crash, stall, sleep, and the raise actions of Common's
// exceptions); each module above enters the raise actions of the exceptions it defines, so that
// DevSupport needs to know none of them. Actions are never removed: a point holds its action by
// plain pointer for the rest of the process.
//
// A module enters its actions in one source of its library:
//
//     ZT_MODULE_DEBUG_ACTIONS(ObjectStore)
//     {
//         registry.RegisterRaise<ObjectNotFoundException>(
//             "ObjectNotFoundException", [] { return ObjectNotFoundException(); });
//     }
//
// and calls zt_link_debug_actions(ObjectStore) after its zt_add_module (DevSupport's
// CMakeLists.txt).
//
// The block runs as a static initialiser of that source, before main or when the shared object
// holding it loads. A static initialiser alone would not be enough: the linker takes an object out
// of a static library only for a symbol that something needs, and a program that never calls into
// that source would lose its actions without a word. So the macro also defines the symbol
// "ztDebugActionsOf<Module>", and zt_link_debug_actions names it undefined (--undefined) to every
// link of a program or shared object that links the module, which makes the linker take the object
// in. Registration by explicit calls was the other way, but the processes that link these modules
// are many (the extension module, every test binary and benchmark, the stand-in peers) and share
// no start-up code that could name the modules each one links, and a test that arms an action
// before the code that would register it runs would find no action.

#include "DevSupport/DebugActions.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class DebugActionRegistry
{
public:
    // The process's registry, made with DevSupport's own actions on first use. Valid for the life
    // of the process.
    static DebugActionRegistry& Instance();

    // Enters the action under its own name. Throws InvalidArgumentException "A debug action named
    // <name> is registered already" when the name is taken, keeping the earlier action. A build
    // without the debug-point option keeps nothing, so that nothing can be armed. REQUIRES:
    // `action` is not null. Thread-safe.
    void Register(std::shared_ptr<DebugAction> action);

    // Enters the action "Raise<className>", which throws what `make` builds (see RaiseAction).
    template <typename E>
    void RegisterRaise(const std::string& className, std::function<E()> make)
    {
        Register(std::make_shared<RaiseAction<E>>(className, std::move(make)));
    }

    // The action of that name, or null. Valid for the life of the process. Thread-safe.
    DebugAction* Find(const std::string& name) const;
    // The names in ascending byte order. Thread-safe.
    std::vector<std::string> GetNames() const;
    uint64_t GetCount() const;

private:
    DebugActionRegistry();

    mutable std::mutex mutex;
    std::map<std::string, std::shared_ptr<DebugAction>> actions;
};

// See the file comment. `registry` names the process's registry inside the block.
#define ZT_MODULE_DEBUG_ACTIONS(Module)                                                            \
    static void ZtRegisterDebugActionsOf##Module(DebugActionRegistry& registry);                   \
    extern "C" const bool ztDebugActionsOf##Module =                                               \
        (ZtRegisterDebugActionsOf##Module(DebugActionRegistry::Instance()), true);                 \
    static void ZtRegisterDebugActionsOf##Module(DebugActionRegistry& registry)
