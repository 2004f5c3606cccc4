#pragma once

#include <cstddef>
#include <initializer_list>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

// The interfaces one callable actor class serves, each found by its type identity to its place
// in the class's list. One type for every class, built once per class and never changed, so
// that the lookup is compiled once rather than for every class that serves interfaces.
class CallableInterfaceTable
{
public:
    static constexpr std::size_t NotFound = static_cast<std::size_t>(-1);

    // One entry per element of the list, in list order; a null element holds its place and is
    // never found. For an interface named twice the first place is kept.
    explicit CallableInterfaceTable(std::initializer_list<const std::type_info*> interfaces);
    ~CallableInterfaceTable();

    CallableInterfaceTable(const CallableInterfaceTable&) = delete;
    CallableInterfaceTable& operator=(const CallableInterfaceTable&) = delete;

    // The place of the interface in the list, or NotFound. Thread-safe.
    std::size_t Find(const std::type_info& interface) const;

private:
    std::unordered_map<std::type_index, std::size_t> m_places;
};
