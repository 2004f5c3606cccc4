/*
 * Maps type identities to list positions, which the caller uses as indexes into a parallel handler
 * array.
 */
#include "Actors/CallableInterfaceTable.h"

CallableInterfaceTable::CallableInterfaceTable(
    std::initializer_list<const std::type_info*> interfaces)
{
    std::size_t place = 0;
    for (const std::type_info* interface : interfaces)
    {
        if (interface != nullptr)
        {
            m_places.emplace(std::type_index(*interface), place);
        }
        // Null elements count too: {A, null, B} gives A place 0 and B place 2.
        ++place;
    }
}

CallableInterfaceTable::~CallableInterfaceTable() = default;

std::size_t CallableInterfaceTable::Find(const std::type_info& interface) const
{
    auto found = m_places.find(std::type_index(interface));
    return found != m_places.end() ? found->second : NotFound;
}
