#pragma once

#include "Common/BasicTypes/Version.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <iosfwd>

namespace ObjectLayout {

// A node reference of a file's layout tree: the bytes of one block inside an object (a data
// pointer), a descriptor stored inside an object (a descriptor pointer), a range known to be empty
// as of a version (a nil pointer), or an empty slot (the default, uninitialised pointer, which
// also stands for a file without a root pointer). A plain value.
struct Pointer
{
    enum class Type : std::uint8_t
    {
        Uninitialized = 0,
        Data = 1,
        Descriptor = 2,
        // The short name the layout code and its log lines use; the same kind.
        Descr = Descriptor,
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

    // A nil pointer: zero id and fields, the version given.
    static Pointer MakeNil(const Version& version);
    // A data pointer: the block record at `offset` of the object, `size` bytes long (aux area and
    // data).
    static Pointer MakeData(const boost::uuids::uuid& physId, std::uint32_t offset,
                            std::uint32_t size, const Version& version);
    // A descriptor pointer: descriptor `index` of the object whose header area (header and
    // descriptors) is `headerSize` bytes long.
    static Pointer MakeDescriptor(const boost::uuids::uuid& physId, std::uint32_t index,
                                  std::uint32_t headerSize, const Version& version);

    bool IsUninitialized() const { return type == Type::Uninitialized; }
    bool IsData() const { return type == Type::Data; }
    bool IsDescriptor() const { return type == Type::Descriptor; }
    bool IsNil() const { return type == Type::Nil; }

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
    // Set on a descriptor pointer whose object holds descriptors only, no block records. Kept in
    // the root pointer record, never in the descriptor area of an object.
    bool noData = false;

    friend bool operator==(const Pointer& left, const Pointer& right)
    {
        return left.physId == right.physId && left.type == right.type &&
               left.data.offset == right.data.offset && left.data.size == right.data.size &&
               left.ver == right.ver && left.noData == right.noData;
    }
};

// "Pointer(physId=<uuid>, type=data|descr|nil|uninitialized, ver=<version>, noData=true|false"
// then ", data.offset=O, data.size=S" for a data pointer or ", descr.headerSize=H, descr.index=I"
// for a descriptor pointer, then ")".
std::ostream& operator<<(std::ostream& stream, const Pointer& pointer);

} // namespace ObjectLayout
