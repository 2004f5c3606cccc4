/*
 * Turns byte offsets into a segment index and a position inside that segment, and carries out
 * reads, writes and size changes piece by piece over a sparse map of segments. A read first
 * collects shared pointers to its segments and then copies; a later change sees that hold in the
 * use count and goes through UnshareSegments before it touches bytes in place. Shrinking a file
 * does not clear the bytes past its new size, so whatever raises the size again must zero the gap
 * first, through ZeroExisting. Allocations that may fail come before the first change to an
 * existing file's bytes.
 */
#include "FileStore/MemFileStore/MemFileStore.h"

#include "Actors/ActorHost.h"
#include "Actors/ActorStoppedException.h"
#include "Actors/AwaitOnWorker.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/PageFaults.h"
#include "Common/Profile/ProfileScope.h"
#include "Common/Utils/ClockUtils.h"
#include "FileStore/FileStore/ReadWithinSize.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace MemFileStoreLocal {

std::uint64_t Now()
{
    return static_cast<std::uint64_t>(NowNanoseconds());
}

// What the spare segments of deleted files may hold in all.
constexpr std::uint64_t SpareSegmentBytes = 64 * 1024 * 1024;

} // namespace MemFileStoreLocal

namespace FileStore {

MemFileStore::File::File()
{
    metadata.creationTime = MemFileStoreLocal::Now();
    // Copied instead of reading the clock again, so that both times of a new file are equal.
    metadata.updateTime = metadata.creationTime;
    metadata.tieringData.lastAccessDay = 1;
}

// The spare limit is worked out before the body can refuse a segment size of 0, so the initialiser
// tests for 0 itself instead of dividing by it. Segments of 1 MiB give a limit of 64 spares;
// segments larger than 64 MiB give 0, and none are kept.
MemFileStore::MemFileStore(std::uint64_t segmentSize)
    : m_segmentSize(segmentSize)
    , m_maxSpareSegments(segmentSize == 0 ? 0 : MemFileStoreLocal::SpareSegmentBytes / segmentSize)
{
    if (segmentSize == 0)
    {
        THROW_EXCEPTION(InvalidArgumentException());
    }
}

MemRange MemFileStore::Get(const INodeId& id, BasicMutableBuffer* out, std::uint64_t offset,
                           const SecureString&, const RequestOptions&)
{
    PROFILE_FUNCTION();
    const File* file = FindFile(id);
    if (file == nullptr)
    {
        THROW_EXCEPTION(InvalidKeyException());
    }
    if (out == nullptr)
    {
        THROW_EXCEPTION(InvalidArgumentException());
    }
    char* const target = out->GetData();
    const std::uint64_t fileSize = file->metadata.size;
    // Past this test the offset is below the size, so the subtraction for the count cannot wrap.
    if (out->GetSize() == 0 || offset >= fileSize)
    {
        return MemRange(target, 0);
    }
    // A read that runs past the end is cut short. With segments of 100 bytes and a file of 400, a
    // read of 200 bytes at 250 gets a count of 150: 50 bytes from segment 2, starting at 50, and
    // all 100 of segment 3.
    const std::uint64_t count = std::min<std::uint64_t>(out->GetSize(), fileSize - offset);
    // Each piece of the read with the segment it comes from (null for a hole). The pointers hold
    // the segments for as long as the copy runs.
    struct Piece
    {
        std::shared_ptr<const MutableBuffer> segment;
        std::uint64_t inSegment;
        std::uint64_t length;
    };
    std::vector<Piece> pieces;
    // Two more than the full segments in the count, because a read may start and end inside a
    // segment: 2 bytes that straddle a boundary already make two pieces.
    pieces.reserve(count / m_segmentSize + 2);
    for (std::uint64_t done = 0; done < count;)
    {
        const std::uint64_t position = offset + done;
        const std::uint64_t inSegment = position % m_segmentSize;
        const std::uint64_t chunk = std::min(m_segmentSize - inSegment, count - done);
        const auto found = file->segments.find(position / m_segmentSize);
        pieces.push_back(
            {found != file->segments.end() ? found->second : nullptr, inSegment, chunk});
        done += chunk;
    }
    const auto copy = [&pieces, target] {
        char* next = target;
        for (const Piece& piece : pieces)
        {
            if (piece.segment)
            {
                std::memcpy(next, piece.segment->GetBegin() + piece.inSegment, piece.length);
            }
            else
            {
                std::memset(next, 0, piece.length);
            }
            next += piece.length;
        }
    };
    // The lambda refers to the local pieces, so they must outlive the copy. Other calls may be
    // served meanwhile and may delete the file, which is why nothing from here on uses the file
    // pointer.
    m_copier.Copy(*GetHost()->GetActorSystem(), count, copy);
    return MemRange(target, count);
}

FileStoreBase::PutOutcome MemFileStore::Put(const INodeId& id, MemRange data, std::uint64_t offset,
                                            const SecureString&, const RequestOptions&)
{
    PROFILE_FUNCTION();
    // The length is taken from the data itself, so the length check in WriteSegment cannot fail
    // for a Put.
    WriteSegment(data, Segment{id, offset, data.GetSize()});
    return PutOutcome::NotPinned;
}

void MemFileStore::WriteSegment(MemRange data, const Segment& segment)
{
    PROFILE_FUNCTION();
    File* file = FindFile(segment.id);
    if (file == nullptr)
    {
        THROW_EXCEPTION(InvalidKeyException(), segment.id);
    }
    // Compares by subtraction because offset plus length could wrap: an offset 10 below the
    // maximum accepts a length of 10 and refuses 11. A length that differs from the data is
    // refused here too, before the copy could read past the data.
    if (segment.length > std::numeric_limits<std::uint64_t>::max() - segment.offset ||
        segment.length != data.GetSize())
    {
        THROW_EXCEPTION(InvalidArgumentException());
    }
    const std::uint64_t end = segment.offset + segment.length;

    // Every segment the write needs is allocated before any byte changes, so that a failed
    // allocation leaves the file as it was. A new segment gets zeros where the write does not
    // cover it: it may lie in a hole below the size, whose bytes read as zeros.
    // So are the copies of the segments that a read still holds and that this write changes,
    // over the write and over a gap it zero-fills after the old end.
    std::map<std::uint64_t, std::shared_ptr<MutableBuffer>> added;
    for (std::uint64_t position = segment.offset; position < end;)
    {
        const std::uint64_t index = position / m_segmentSize;
        const std::uint64_t inSegment = position % m_segmentSize;
        const std::uint64_t chunk = std::min(m_segmentSize - inSegment, end - position);
        if (!file->segments.contains(index))
        {
            // A spare segment still holds bytes of a deleted file, so both sides of the write are
            // cleared. With segments of 100 bytes, a write of 50 at 130 clears the first 30 and
            // the last 20 bytes of segment 1; the copy below fills the rest.
            MutableBuffer& buffer = *added.try_emplace(index, NewSegment()).first->second;
            std::memset(buffer.GetData(), 0, inSegment);
            std::memset(buffer.GetData() + inSegment + chunk, 0, m_segmentSize - inSegment - chunk);
        }
        position += chunk;
    }
    // The last step that can fail on memory. The range starts at the old size when the write
    // leaves a gap, so the zero-fill below finds no held segment left to copy.
    UnshareSegments(*file, std::min(file->metadata.size, segment.offset), end);
    // Moves the map nodes over without allocating. No index collides, since only missing ones were
    // added.
    file->segments.merge(added);

    // An earlier truncation may have left old bytes in the gap. If a file was cut from 80 to 30
    // bytes, a write at 60 must clear bytes 30 to 59, or they would become readable again.
    if (file->metadata.size < segment.offset)
    {
        ZeroExisting(*file, file->metadata.size, segment.offset);
    }
    for (std::uint64_t done = 0; done < segment.length;)
    {
        const std::uint64_t position = segment.offset + done;
        const std::uint64_t inSegment = position % m_segmentSize;
        const std::uint64_t chunk = std::min(m_segmentSize - inSegment, segment.length - done);
        // The lookup cannot miss: each index of the write was either present before or has just
        // been merged in.
        MutableBuffer& buffer = *file->segments.find(position / m_segmentSize)->second;
        std::memcpy(buffer.GetData() + inSegment, data.GetBegin() + done, chunk);
        done += chunk;
    }
    file->metadata.updateTime = MemFileStoreLocal::Now();
    file->metadata.size = std::max(file->metadata.size, end);
}

void MemFileStore::Delete(const FileId& id)
{
    PROFILE_FUNCTION();
    const auto found = m_files.find(id);
    if (found == m_files.end())
    {
        return;
    }
    // A segment that a read still copies out of is left to the read, which frees it at its end.
    for (auto& [index, segment] : found->second->segments)
    {
        // The limit covers the spares of all deleted files together. Segments beyond it are
        // released with the file.
        if (m_spareSegments.size() >= m_maxSpareSegments)
        {
            break;
        }
        // A count of 1 means that the map is the sole holder. Reusing a segment with a higher
        // count would let a later write change bytes that a read is still copying.
        if (segment.use_count() == 1)
        {
            m_spareSegments.push_back(std::move(segment));
        }
    }
    m_files.erase(found);
}

void MemFileStore::SetEndOfFile(const INodeId& id, std::uint64_t size, const SecureString&)
{
    PROFILE_FUNCTION();
    File* found = FindFile(id);
    File& file =
        found != nullptr ? *found : *m_files.emplace(id, std::make_shared<File>()).first->second;
    const std::uint64_t oldSize = file.metadata.size;
    if (size < oldSize)
    {
        DropSegmentsFrom(file, size);
    }
    else
    {
        // Growing adds no segments, but bytes past the old size may be left from a truncation and
        // must be cleared before the size exposes them. An equal size gives an empty range and
        // changes just the update time.
        ZeroExisting(file, oldSize, size);
    }
    file.metadata.updateTime = MemFileStoreLocal::Now();
    file.metadata.size = size;
}

void MemFileStore::SetUpdateTime(const INodeId& id, std::uint64_t time, const SecureString&)
{
    PROFILE_FUNCTION();
    File* file = FindFile(id);
    if (file == nullptr)
    {
        THROW_EXCEPTION(InvalidKeyException(), id);
    }
    file->metadata.updateTime = time;
}

MemRange MemFileStore::GetWithinSize(const INodeId& id, BasicMutableBuffer* out,
                                     std::uint64_t offset, const SecureString& key,
                                     const RequestOptions& options, std::uint64_t* size)
{
    return ReadWithinSize(*this, *this, id, out, offset, key, options, size);
}

bool MemFileStore::GetFileMetadata(const INodeId& id, FileMetadata* metadata)
{
    PROFILE_FUNCTION();
    const File* file = FindFile(id);
    if (file == nullptr)
    {
        return false;
    }
    // With a null pointer the call just tells whether the file exists.
    if (metadata != nullptr)
    {
        *metadata = file->metadata;
    }
    return true;
}

void MemFileStore::Create(const FileId& id)
{
    if (!m_files.contains(id))
    {
        m_files.emplace(id, std::make_shared<File>());
    }
}

void MemFileStore::CreateFromMetadata(const FileId&, const FileMetadata&,
                                      const ObjectLayout::BasePointer&)
{
    THROW_EXCEPTION(NotImplementedException());
}

FsEntryState::RemoteData MemFileStore::GetRemoteUploadState(const FileId&)
{
    return FsEntryState::RemoteData::No;
}

void MemFileStore::AwaitAllPendingInvalidates()
{
    PROFILE_FUNCTION();
    // The call sent below arrives here at priority 0 and returns at once, which ends the wait of
    // the first one.
    if (GetCurrentPriority() == 0)
    {
        return;
    }
    const ActorRef self = GetSelf().lock();
    if (!self)
    {
        THROW_EXCEPTION(ActorStoppedException());
    }
    AwaitCall(0, self, &FileNodeManagerInternal::AwaitAllPendingInvalidates);
}

std::uint64_t MemFileStore::GetAllocatedSegmentCount() const
{
    std::uint64_t count = 0;
    for (const auto& [id, file] : m_files)
    {
        // Holes have no map entry and spare segments belong to no file, so neither is counted.
        count += file->segments.size();
    }
    return count;
}

MemFileStore::File* MemFileStore::FindFile(const INodeId& id) const
{
    const auto found = m_files.find(id);
    return found != m_files.end() ? found->second.get() : nullptr;
}

// A spare comes back with its old bytes, so the caller must overwrite or clear all of it.
std::shared_ptr<MutableBuffer> MemFileStore::NewSegment()
{
    if (!m_spareSegments.empty())
    {
        std::shared_ptr<MutableBuffer> segment = std::move(m_spareSegments.back());
        m_spareSegments.pop_back();
        return segment;
    }
    auto segment = std::make_shared<MutableBuffer>(m_segmentSize);
    FaultInPages(segment->GetData(), m_segmentSize);
    return segment;
}

void MemFileStore::UnshareSegments(File& file, std::uint64_t begin, std::uint64_t end) const
{
    if (begin >= end)
    {
        return;
    }
    // Taken from the last byte, so that an end on a boundary does not reach the next segment: with
    // segments of 100 bytes, an end of 200 gives segment 1. The test above keeps an end of 0 from
    // wrapping.
    const std::uint64_t last = (end - 1) / m_segmentSize;
    // Holds the address of each map entry next to its replacement. The addresses stay valid
    // because the map is not changed in between.
    std::vector<std::pair<std::shared_ptr<MutableBuffer>*, std::shared_ptr<MutableBuffer>>> copies;
    for (auto it = file.segments.lower_bound(begin / m_segmentSize);
         it != file.segments.end() && it->first <= last; ++it)
    {
        if (it->second.use_count() > 1)
        {
            // The whole segment is copied, since the coming change may cover just part of it.
            copies.emplace_back(&it->second, std::make_shared<MutableBuffer>(*it->second));
        }
    }
    for (auto& [held, copy] : copies)
    {
        *held = std::move(copy);
    }
}

void MemFileStore::ZeroExisting(File& file, std::uint64_t begin, std::uint64_t end) const
{
    if (begin >= end)
    {
        return;
    }
    UnshareSegments(file, begin, end);
    const std::uint64_t last = (end - 1) / m_segmentSize;
    for (auto it = file.segments.lower_bound(begin / m_segmentSize);
         it != file.segments.end() && it->first <= last; ++it)
    {
        const std::uint64_t segmentBegin = it->first * m_segmentSize;
        // The range is clipped to this segment. With segments of 100 bytes, zeroing 130 to 350
        // clears 30 to 100 in segment 1 and 0 to 50 in segment 3; a missing segment 2 is skipped,
        // as it reads as zeros already.
        const std::uint64_t from = std::max(begin, segmentBegin) - segmentBegin;
        const std::uint64_t to = std::min(end - segmentBegin, m_segmentSize);
        std::memset(it->second->GetData() + from, 0, to - from);
    }
}

void MemFileStore::DropSegmentsFrom(File& file, std::uint64_t size) const
{
    // Rounds up without adding to the size, which could overflow. With segments of 100 bytes, a
    // size of 250 keeps segments 0 to 2 and a size of 200 keeps 0 and 1.
    const std::uint64_t kept = size / m_segmentSize + (size % m_segmentSize != 0 ? 1 : 0);
    file.segments.erase(file.segments.lower_bound(kept), file.segments.end());
}

} // namespace FileStore
