#pragma once

#include "Common/BasicTypes/Version.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>

namespace ObjectLayout {

// Where a piece of a file's layout lives: a range of a data object, a descriptor object or the
// nil object. The default pointer (type Uninitialized, zero id, fields and version, flag clear)
// stands for a file without a root pointer. A plain value.
struct Pointer
{
    enum class Type : std::uint8_t
    {
        Uninitialized = 0,
        Data = 1,
        Descriptor = 2,
        Nil = 3,
    };

    struct DataFields
    {
        std::uint32_t offset;
        std::uint32_t size;
    };

    struct DescriptorFields
    {
        std::uint32_t index;
        std::uint32_t headerSize;
    };

    boost::uuids::uuid physId{};
    Type type = Type::Uninitialized;
    // The two stored uint32 fields, named by the pointer's type: data.offset and data.size of a
    // data pointer share their bytes with descr.index and descr.headerSize of a descriptor one.
    union
    {
        DataFields data{0, 0};
        DescriptorFields descr;
    };
    Version ver;
    bool noData = false;

    friend bool operator==(const Pointer& left, const Pointer& right)
    {
        return left.physId == right.physId && left.type == right.type &&
               left.data.offset == right.data.offset && left.data.size == right.data.size &&
               left.ver == right.ver && left.noData == right.noData;
    }
};

} // namespace ObjectLayout
