/*
 * Maps type ids to factories in one table under a reader-writer lock: Register takes it
 * exclusively, Create and IsRegistered share it.
 */
#include "Actors/MessageTypeRegistry.h"

#include "Common/Log/Logger.h"

#include <mutex>

MessageTypeRegistry::Table& MessageTypeRegistry::GetTable()
{
    // Built on first use, so static initialisers of other source files can register in any order.
    static Table table;
    return table;
}

void MessageTypeRegistry::Register(TypeId typeId, Factory factory)
{
    Table& table = GetTable();
    std::unique_lock guard(table.lock);
    table.factories[typeId] = std::move(factory);
}

std::unique_ptr<Message> MessageTypeRegistry::Create(TypeId typeId)
{
    Table& table = GetTable();
    {
        std::shared_lock guard(table.lock);
        auto found = table.factories.find(typeId);
        if (found != table.factories.end())
        {
            // Runs under the shared lock, so a factory must not call Register, which needs it
            // exclusively.
            return found->second();
        }
    }
    Logger& log = GetDefaultLogger();
    if (log.IsEnabled(LogLevel::Error))
    {
        log.Log(LogLevel::Error, "TypeID ", typeId, " is not registered.");
    }
    return nullptr;
}

bool MessageTypeRegistry::IsRegistered(TypeId typeId)
{
    Table& table = GetTable();
    std::shared_lock guard(table.lock);
    return table.factories.contains(typeId);
}
