#pragma once

// A path manager that only knows full paths: entry ids (by counter) to their paths, for the
// components that resolve ids to paths and ask nothing else. An unknown id is
// InvalidKeyException, as the resolver says; an id in `brokenIds` fails with std::runtime_error;
// a lookup of an id in `holdIds` reads its answer, then suspends `owner` for `holdMs` (virtual
// time on a TestActorSystem), so the answer may be out of date when it arrives. Every other
// operation throws std::logic_error. Used on the owner's thread only.

#include "Actors/Actor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Client/PathManagerBase.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace FsTest {

class PathTable : public PathManagerBase
{
public:
    [[noreturn]] static void NotServed() { throw std::logic_error("not served by the path table"); }

    FileId GetEntryParentId(const FileId) override { NotServed(); }
    boost::filesystem::path GetEntryPath(const FileId id) override
    {
        ++lookups;
        if (brokenIds.count(id.GetCounter()) != 0)
        {
            throw std::runtime_error("metadata unreachable");
        }
        const auto found = paths.find(id.GetCounter());
        if (found == paths.end())
        {
            THROW_EXCEPTION(InvalidKeyException(), id);
        }
        // Read first, then suspended: the answer may be out of date when it arrives.
        const boost::filesystem::path answer = found->second;
        if (owner != nullptr && holdIds.count(id.GetCounter()) != 0)
        {
            owner->Sleep(holdMs);
        }
        return answer;
    }
    bool IsInSubtree(const FileId, const FileId) override { NotServed(); }
    FileId GetParentId(const FileId) override { NotServed(); }
    ShareAccessList GetVisibleShares() override { NotServed(); }
    ShareAccessList GetShares() override { NotServed(); }
    bool IsShareOnlyView() override { NotServed(); }
    bool IsVirtualDir(const FileId) override { NotServed(); }
    bool IsShareRoot(const FileId) override { NotServed(); }
    FsEntry GetEntryById(const FileId) override { NotServed(); }
    FsEntry GetEntry(const boost::filesystem::path, QueryPathFlags::Type) override { NotServed(); }
    boost::filesystem::path ReadLink(const FsPath::EntryKey&) override { NotServed(); }
    LinkId PrepareCreatePath(const boost::filesystem::path, bool) override { NotServed(); }
    LinkId PrepareCreateIn(const FsEntry&, const boost::filesystem::path, bool) override
    {
        NotServed();
    }
    void DeleteEntry(const FsEntry&, const boost::filesystem::path) override { NotServed(); }
    void MoveEntry(const FsEntry&, const boost::filesystem::path, const boost::filesystem::path,
                   bool) override
    {
        NotServed();
    }
    bool IsDirEmpty(const FsEntry&) const override { NotServed(); }
    void VisitChildren(const boost::filesystem::path, bool, const Visitor&) override
    {
        NotServed();
    }
    void VisitChildren(const FileId, bool, std::function<void(FsEntry*)>) override { NotServed(); }
    void InvalidatePathCache() override { NotServed(); }
    bool ResetSharesVisibility(const ShareAccessList&) override { NotServed(); }
    bool RefreshSharesVisibility() override { NotServed(); }
    bool GetSharedTo(const FileId, std::vector<boost::uuids::uuid>*) override { NotServed(); }
    PathCacheStats GetCacheStats() override { NotServed(); }

    std::map<std::uint64_t, std::string> paths;
    std::set<std::uint64_t> holdIds;
    std::set<std::uint64_t> brokenIds;
    std::int64_t holdMs = 0;
    Actor* owner = nullptr;
    int lookups = 0;
};

} // namespace FsTest
