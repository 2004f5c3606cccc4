/*
 * Builds the three kinds of initialised pointer and prints any pointer as text. Each factory
 * starts from a default pointer and sets the type together with the union member that belongs to
 * it, and the stream operator relies on that pairing when it picks which fields to print.
 */
#include "ObjectLayout/Pointer.h"

#include <boost/uuid/uuid_io.hpp>

#include <ostream>

namespace ObjectLayout {

Pointer Pointer::MakeNil(const Version& version)
{
    Pointer pointer;
    // The id and both stored fields stay zero, so two nil pointers made here compare equal exactly
    // when their versions do.
    pointer.type = Type::Nil;
    pointer.ver = version;
    return pointer;
}

Pointer Pointer::MakeData(const boost::uuids::uuid& physId, std::uint32_t offset,
                          std::uint32_t size, const Version& version)
{
    Pointer pointer;
    pointer.physId = physId;
    pointer.type = Type::Data;
    pointer.data = {offset, size};
    pointer.ver = version;
    return pointer;
}

Pointer Pointer::MakeDescriptor(const boost::uuids::uuid& physId, std::uint32_t index,
                                std::uint32_t headerSize, const Version& version)
{
    Pointer pointer;
    pointer.physId = physId;
    pointer.type = Type::Descriptor;
    pointer.descr = {index, headerSize};
    pointer.ver = version;
    return pointer;
}

std::ostream& operator<<(std::ostream& stream, const Pointer& pointer)
{
    // This name stays for an empty slot and for a type value outside the enum. Descr needs no
    // case, being the same value as Descriptor.
    const char* typeName = "uninitialized";
    switch (pointer.type)
    {
    case Pointer::Type::Data:
        typeName = "data";
        break;
    case Pointer::Type::Descriptor:
        typeName = "descr";
        break;
    case Pointer::Type::Nil:
        typeName = "nil";
        break;
    case Pointer::Type::Uninitialized:
        break;
    }
    stream << "Pointer(physId=" << boost::uuids::to_string(pointer.physId) << ", type=" << typeName
           << ", ver=" << pointer.ver << ", noData=" << (pointer.noData ? "true" : "false");
    if (pointer.IsData())
    {
        stream << ", data.offset=" << pointer.data.offset << ", data.size=" << pointer.data.size;
    }
    else if (pointer.IsDescriptor())
    {
        stream << ", descr.headerSize=" << pointer.descr.headerSize
               << ", descr.index=" << pointer.descr.index;
    }
    return stream << ")";
}

} // namespace ObjectLayout
