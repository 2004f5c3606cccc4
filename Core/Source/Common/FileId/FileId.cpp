/*
 * Builds and recognises the reserved file ids, converts ids to and from text, and packs them into
 * a hash. The named constructors funnel into the two-argument MakeReserved, and the Is... tests
 * rebuild the reserved id on each call instead of storing it. An id kept from before a change of
 * the current key stack can therefore stop matching. Text parsing and printing are left to
 * Version, apart from the nil id.
 */
#include "Common/FileId/FileId.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <ostream>

namespace {

constexpr std::uint32_t RootNumber = 0;
constexpr std::uint32_t SnapshotsDirNumber = 3;
constexpr std::uint32_t AuditDirNumber = 5;

} // namespace

FileId FileId::MakeReserved(std::uint32_t k)
{
    return MakeReserved(k, CurrentKeyStackVersion());
}

FileId FileId::MakeReserved(std::uint32_t k, KeyStackVersion keyStack)
{
    // From key stack 3 on the largest node id itself stays free: it marks an unassigned node.
    const std::uint32_t offset = keyStack.HasWideIds() ? k + 1 : k;
    // The snapshots directory (k = 3) gets MaxValue - 3 under key stack 2 and MaxValue - 4 under
    // key stack 3.
    return FileId(NodeId::MaxValue(keyStack) - offset, 0);
}

FileId FileId::Root()
{
    return MakeReserved(RootNumber);
}

FileId FileId::SnapshotsDir()
{
    return MakeReserved(SnapshotsDirNumber);
}

FileId FileId::AuditDir()
{
    return MakeReserved(AuditDirNumber);
}

bool FileId::IsRoot() const
{
    return *this == Root();
}

bool FileId::IsSnapshotsDir() const
{
    return *this == SnapshotsDir();
}

bool FileId::IsAuditDir() const
{
    return *this == AuditDir();
}

FileId FileId::FromString(std::string_view text)
{
    if (text.empty())
    {
        THROW_EXCEPTION(InvalidArgumentException("Empty FileId"));
    }
    // The nil form "<nil>" has no colon, so ToString's output for a nil id is refused here.
    if (text.find(':') == std::string_view::npos)
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid FileId: " + std::string(text)));
    }
    return FileId(Version::FromString(text));
}

std::string FileId::ToString() const
{
    return IsNil() ? std::string("<nil>") : ToVersion().ToString();
}

std::uint64_t FileId::Hash() const
{
    if (CurrentKeyStackVersion().HasWideIds())
    {
        // Node 1 with counter 2 gives 2^32 + 2. Counters that differ only above bit 31 collide,
        // and equality still tells them apart.
        return (counter_ & 0xFFFFFFFFu) | (std::uint64_t{nodeId_} << 32);
    }
    return (counter_ & 0xFFFFFFFFFFFFu) | (std::uint64_t{nodeId_ & 0xFFFFu} << 48);
}

const EntryKey& EntryKey::Empty()
{
    // Built on the first call, so static initialisers elsewhere can use it too.
    static const EntryKey empty;
    return empty;
}

std::ostream& operator<<(std::ostream& stream, const FileId& id)
{
    if (id.IsNil())
    {
        return stream << "<nil>";
    }
    return stream << id.ToVersion();
}

std::ostream& operator<<(std::ostream& stream, const std::vector<FileId>& ids)
{
    stream << '[';
    for (const FileId& id : ids)
    {
        stream << ' ' << id;
    }
    return stream << ']';
}
