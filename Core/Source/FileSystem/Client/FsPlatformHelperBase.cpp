/*
 * Reads and writes an entry's Unix mode and owner as small tuples in two extended attributes,
 * dropping an attribute when it would merely repeat the default. Reads go through ReadTuple, which
 * turns absent or malformed bytes into nothing, so that the readers fall back to defaults. The
 * setters read the stored tuple first, to skip needless writes, to keep its later elements and to
 * choose between writing and removing. That read and the write after it are separate calls with no
 * lock here, so they depend on the single fiber the class is bound to.
 */
#include "FileSystem/Client/FsPlatformHelperBase.h"

#include "Common/Tuple/Tuple.h"
#include "Metadata/AttributeVisibility.h"
#include "Metadata/FileAttributeManager.h"

#include <unistd.h>

#include <optional>
#include <stdexcept>

namespace FsPlatformHelperBaseLocal {

// Read when the module is loaded, as the process's ids do not change while it runs.
const UnixPermissions::Owner ProcessOwner{static_cast<std::uint32_t>(getuid()),
                                          static_cast<std::uint32_t>(getgid())};

// The stored tuple of the attribute, or nothing when it is absent or its bytes do not parse
// (such a value is treated as absent, as an element of an unexpected type is).
std::optional<Tuple> ReadTuple(const FileAttributeManager& attributes, const LinkId& linkId,
                               const FileId& fileId, const char* name,
                               const NamedAttributeRecords* readAhead = nullptr)
{
    GetAttrParams params;
    params.name = name;
    MutableBuffer value;
    // A read-ahead object whose read flag is not set holds no answer yet, so the attribute is then
    // fetched by file id instead of being taken as absent.
    const bool found = readAhead != nullptr && readAhead->read
                           ? attributes.GetAttribute(linkId, *readAhead, params, &value)
                           : attributes.GetAttribute(linkId, fileId, params, &value);
    if (!found)
    {
        return std::nullopt;
    }
    Tuple tuple;
    tuple.Assign(ConstTuple(value.GetMemRange()));
    try
    {
        // Called for its exception alone: malformed bytes throw here, inside the try, so callers
        // can use Count() on the returned tuple without a handler of their own.
        tuple.Count();
    }
    catch (const std::out_of_range&)
    {
        return std::nullopt;
    }
    return tuple;
}

bool HoldsElements(const std::optional<Tuple>& tuple)
{
    return tuple.has_value() && tuple->Count() > 0;
}

// Element `index` as uint32, or nothing when it is missing or of another type.
std::optional<std::uint32_t> UInt32At(const Tuple& tuple, std::uint64_t index)
{
    if (index >= tuple.Count())
    {
        return std::nullopt;
    }
    const TupleElement element = tuple.Get(index);
    if (element.GetType() != TupleElementType::UInt32)
    {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(element.GetWord());
}

// Needs at least one element, because element 0 is fetched without a range check; callers test
// HoldsElements first.
bool IsNotSet(const Tuple& tuple)
{
    return tuple.Get(0).GetType() == TupleElementType::Empty;
}

void Write(const FileAttributeManager& attributes, const LinkId& linkId, const FileId& fileId,
           const char* name, AttributeVisibility visibility, const Tuple& value)
{
    SetAttrParams params;
    params.name = name;
    params.visibility = visibility;
    attributes.SetAttribute(linkId, fileId, params, value.GetMemRange(), SetAttributeHints{});
}

FsEntry::Type KindOfMode(std::uint32_t mode)
{
    // The four type bits are compared as one value, not tested one by one, since a link's 0xA000
    // also contains the file bit 0x8000. For example 040755 is 0x41ED, which masks to 0x4000, a
    // directory.
    switch (mode & 0xF000u)
    {
    case 0x4000u:
        return FsEntry::Type::Directory;
    case 0xA000u:
        return FsEntry::Type::Link;
    case 0x8000u:
        return FsEntry::Type::File;
    default:
        return FsEntry::Type{};
    }
}

} // namespace FsPlatformHelperBaseLocal

std::uint32_t FsPlatformHelperBase::DefaultMode(FsEntry::Type type)
{
    return DefaultUnixMode(type);
}

const UnixPermissions::Owner& FsPlatformHelperBase::DefaultOwner()
{
    return FsPlatformHelperBaseLocal::ProcessOwner;
}

NamedAttributeRecords FsPlatformHelperBase::ReadAheadNames()
{
    NamedAttributeRecords names;
    names.names = {OwnerAttribute, ModeAttribute};
    return names;
}

std::uint32_t FsPlatformHelperBase::ReadMode(const LinkId& linkId, const FileId& fileId,
                                             FsEntry::Type type,
                                             const NamedAttributeRecords* readAhead) const
{
    using namespace FsPlatformHelperBaseLocal;
    const std::optional<Tuple> stored =
        ReadTuple(*attributes, linkId, fileId, ModeAttribute, readAhead);
    if (stored.has_value())
    {
        if (const std::optional<std::uint32_t> mode = UInt32At(*stored, 0))
        {
            return *mode;
        }
    }
    return DefaultMode(type);
}

UnixPermissions::Owner FsPlatformHelperBase::ReadOwner(const LinkId& linkId, const FileId& fileId,
                                                       const NamedAttributeRecords* readAhead) const
{
    using namespace FsPlatformHelperBaseLocal;
    const std::optional<Tuple> stored =
        ReadTuple(*attributes, linkId, fileId, OwnerAttribute, readAhead);
    UnixPermissions::Owner owner = DefaultOwner();
    // An Empty element 0 marks the whole owner as not set, so element 1 is not looked at and both
    // ids stay the process's own.
    if (!HoldsElements(stored) || IsNotSet(*stored))
    {
        return owner;
    }
    // Each id falls back separately: a stored pair of 1001 and Unchanged gives user 1001 with the
    // process's group.
    const std::uint32_t userId = UInt32At(*stored, 0).value_or(Unchanged);
    const std::uint32_t groupId = UInt32At(*stored, 1).value_or(Unchanged);
    if (userId != Unchanged)
    {
        owner.userId = userId;
    }
    if (groupId != Unchanged)
    {
        owner.groupId = groupId;
    }
    return owner;
}

void FsPlatformHelperBase::SetUnixMode(const LinkId& linkId, const FileId& fileId,
                                       std::uint32_t mode) const
{
    using namespace FsPlatformHelperBaseLocal;
    const FsEntry::Type kind = KindOfMode(mode);
    // ReadMode fills in the default, so setting the default on an entry without the attribute ends
    // here and creates nothing.
    if (ReadMode(linkId, fileId, kind) == mode)
    {
        return;
    }
    std::optional<Tuple> stored = ReadTuple(*attributes, linkId, fileId, ModeAttribute);
    // Removal is allowed just when the mode is the sole element. A file stored as 0100600 and set
    // to 0100644 loses the attribute; with a second element present the default is written out
    // instead, so that element survives.
    if (mode == DefaultMode(kind) && stored.has_value() && stored->Count() == 1)
    {
        attributes->RemoveAttribute(fileId, ModeAttribute);
        return;
    }
    Tuple value = stored.value_or(Tuple());
    value.Set(0, TupleElement::FromUInt32(mode));
    Write(*attributes, linkId, fileId, ModeAttribute, AttributeVisibilityValues::UserNamespace,
          value);
}

void FsPlatformHelperBase::SetUnixOwner(const LinkId& linkId, const FileId& fileId,
                                        const UnixPermissions::Owner& owner) const
{
    using namespace FsPlatformHelperBaseLocal;
    std::uint32_t userId = owner.userId;
    std::uint32_t groupId = owner.groupId;
    if (userId == Unchanged && groupId == Unchanged)
    {
        return;
    }
    std::optional<Tuple> stored = ReadTuple(*attributes, linkId, fileId, OwnerAttribute);
    bool storedChanges = false;
    if (HoldsElements(stored) && !IsNotSet(*stored))
    {
        const std::uint32_t storedUser = UInt32At(*stored, 0).value_or(Unchanged);
        const std::uint32_t storedGroup = UInt32At(*stored, 1).value_or(Unchanged);
        // An id the caller leaves Unchanged takes the stored one, which may itself be Unchanged;
        // the comparison below is therefore between complete pairs.
        userId = userId == Unchanged ? storedUser : userId;
        groupId = groupId == Unchanged ? storedGroup : groupId;
        if (userId == storedUser && groupId == storedGroup)
        {
            return;
        }
        storedChanges = true;
    }

    const UnixPermissions::Owner& local = DefaultOwner();
    Tuple value = stored.value_or(Tuple());
    // An id still Unchanged does not count as different, but is written as it is. With local owner
    // 1000:1000 and nothing stored, setting user 1001 alone writes 1001 and Unchanged, which
    // ReadOwner gives back as 1001:1000. Setting user 1000 afterwards matches the local owner,
    // fails this test and removes the attribute below.
    if ((userId != Unchanged && userId != local.userId) ||
        (groupId != Unchanged && groupId != local.groupId))
    {
        value.Set(0, TupleElement::FromUInt32(userId));
        value.Set(1, TupleElement::FromUInt32(groupId));
        Write(*attributes, linkId, fileId, OwnerAttribute, AttributeVisibilityValues::OwnNode,
              value);
        return;
    }
    // The wanted owner is the local one and no ids were stored, so reads already give it.
    if (!storedChanges)
    {
        return;
    }
    // Elements from index 2 on must survive, so the ids are blanked rather than the attribute
    // removed.
    if (value.Count() >= 3)
    {
        value.Set(0, TupleElement::Empty());
        value.Set(1, TupleElement::Empty());
        Write(*attributes, linkId, fileId, OwnerAttribute, AttributeVisibilityValues::OwnNode,
              value);
        return;
    }
    attributes->RemoveAttribute(fileId, OwnerAttribute);
}

void FsPlatformHelperBase::FillPlatformAttributes(FsEntry&) const
{}
