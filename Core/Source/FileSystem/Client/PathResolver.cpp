#include "FileSystem/Client/PathResolver.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSpace/FilespaceContext.h"
#include "Common/Profile/ProfileScope.h"
#include "Common/Unicode/CaseFolding.h"
#include "Common/Utils/FsUtils.h"
#include "FileSystem/Client/FullPathDirProvider.h"
#include "FileSystem/Client/ShortcutDirProvider.h"
#include "Metadata/FileSystemManagerBase.h"

#include <deque>
#include <utility>

namespace PathResolverLocal {

// The cache key of a path: its components below the root, lower-cased and joined by single
// "/", so that "/a//B" and "a/b" share one key and a subtree test is a prefix test. The root
// gives the empty key.
std::string CacheKey(const boost::filesystem::path& path)
{
    std::string key;
    for (const boost::filesystem::path& component : path)
    {
        const std::string& text = component.native();
        if (text.empty() || text == "/")
        {
            continue;
        }
        if (!key.empty())
        {
            key += '/';
        }
        key += text;
    }
    return ToLowerUtf8(key);
}

// Installs a provider when it goes out of scope, normally or by an exception.
class ProviderInstaller
{
public:
    ProviderInstaller(std::shared_ptr<DirProvider>& target, std::shared_ptr<DirProvider> fresh)
        : target(target)
        , fresh(std::move(fresh))
    {}
    ~ProviderInstaller() { target = std::move(fresh); }

    ProviderInstaller(const ProviderInstaller&) = delete;
    ProviderInstaller& operator=(const ProviderInstaller&) = delete;

private:
    std::shared_ptr<DirProvider>& target;
    std::shared_ptr<DirProvider> fresh;
};

} // namespace PathResolverLocal

PathResolver::PathResolver(FileSystemManagerBase* fileSystemManager, const ShareAccessList& shares,
                           bool disableCache)
    : fileSystemManager(fileSystemManager)
    , pathCache(disableCache ? 0 : PathCacheCapacity)
    , dirProvider(CreateDirProvider(fileSystemManager, shares))
{}

PathResolver::~PathResolver() = default;

std::shared_ptr<DirProvider>
PathResolver::CreateDirProvider(FileSystemManagerBase* fileSystemManager,
                                const ShareAccessList& shares)
{
    if (CurrentFilespaceContext().GetFilespaceVersion() < FilespaceVersion::V6)
    {
        return std::make_shared<ShortcutDirProvider>(fileSystemManager, shares);
    }
    return std::make_shared<FullPathDirProvider>(fileSystemManager, shares);
}

bool PathResolver::ResetShares(const ShareAccessList& shares)
{
    fileSystemManager->UpdateShares(shares);
    ClearPathCache();
    const bool wasRestricted = Provider()->IsRestricted();
    const bool visibleChanged = AwaitResetSharesVisibility(shares);
    if (dirProvider->IsRestricted())
    {
        return !wasRestricted || visibleChanged;
    }
    return wasRestricted;
}

bool PathResolver::AwaitResetSharesVisibility(const ShareAccessList& shares)
{
    const std::shared_ptr<DirProvider> fresh = CreateDirProvider(fileSystemManager, shares);
    const std::shared_ptr<DirProvider> old = dirProvider;
    PathResolverLocal::ProviderInstaller installer(dirProvider, fresh);
    if (!fresh->IsRestricted())
    {
        return false;
    }
    fresh->AwaitResetSharesVisibility();
    const ShareAccessList before = old != nullptr ? *old->GetVisibleShares() : ShareAccessList();
    const ShareAccessList after = *fresh->GetVisibleShares();
    if (before.size() != after.size())
    {
        return true;
    }
    for (const ShareAccess& share : after)
    {
        bool kept = false;
        for (const ShareAccess& previous : before)
        {
            if (previous.id == share.id && (previous.access.permissions.GetBits() & 0xFFu) ==
                                               (share.access.permissions.GetBits() & 0xFFu))
            {
                kept = true;
                break;
            }
        }
        if (!kept)
        {
            return true;
        }
    }
    return false;
}

void PathResolver::CheckDirProvider() const
{
    if (dirProvider == nullptr)
    {
        THROW_EXCEPTION(InvalidStateException(), "DirProvider was not initialized!");
    }
}

const std::shared_ptr<DirProvider>& PathResolver::Provider() const
{
    CheckDirProvider();
    return dirProvider;
}

bool PathResolver::IsRestrictedView() const
{
    return Provider()->IsRestricted();
}

ShareAccessList PathResolver::GetShares() const
{
    return Provider()->GetShares();
}

ShareAccessList PathResolver::GetVisibleShares() const
{
    return *Provider()->GetVisibleShares();
}

bool PathResolver::IsShareRoot(const FileId& id) const
{
    return Provider()->IsShareRoot(id);
}

bool PathResolver::IsVirtualDir(const FileId& id) const
{
    return Provider()->IsVirtualDir(id);
}

bool PathResolver::ResolvePath(const boost::filesystem::path& path, QueryPathFlags::Type flags,
                               FsPath::EntryKey* key, std::string* storedName,
                               std::vector<FsEntry::Attrib>* attributes,
                               NamedAttributeRecords* named)
{
    PROFILE_FUNCTION();
    boost::filesystem::path working = path;
    for (int passes = 0;; ++passes)
    {
        if (passes == MaxResolvePasses)
        {
            THROW_EXCEPTION(SymlinkTooDeepException());
        }
        if (named != nullptr)
        {
            // What a followed link brought belongs to the link, not to where it leads.
            named->records.clear();
            named->read = false;
        }
        if (FsUtils::IsRootPath(working))
        {
            FsPath::SetRootKey(*key);
            if (storedName != nullptr)
            {
                storedName->clear();
            }
            return true;
        }
        FsPath::EntryKey parent;
        if (!ResolveDirCached(working.parent_path(), &parent))
        {
            return false;
        }
        std::string name;
        if (!GetEntryKeyByName(parent.linkId, working.filename().string(), &name, key, attributes,
                               named))
        {
            return false;
        }
        if ((flags & QueryPathFlags::FollowLink) != 0 && key->type == FsEntry::Type::Link)
        {
            std::string target;
            if (!fileSystemManager->TryGetLinkTarget(key->linkId, &target) || target.empty())
            {
                return false;
            }
            working = target;
            continue;
        }
        if (storedName != nullptr)
        {
            *storedName = std::move(name);
        }
        return true;
    }
}

bool PathResolver::ResolveDirCached(const boost::filesystem::path& parent, FsPath::EntryKey* key)
{
    const std::string cacheKey = PathResolverLocal::CacheKey(parent);
    if (cacheKey.empty())
    {
        FsPath::SetRootKey(*key);
        return true;
    }
    if (auto* entry = pathCache.Find(cacheKey))
    {
        pathCache.Touch(*entry);
        ++stats.hits;
        *key = entry->second;
        return true;
    }
    const std::uint64_t generation = cacheGeneration;
    bool followedLink = false;
    if (!TraversePath(parent, key, &followedLink))
    {
        ++stats.failures;
        return false;
    }
    ++stats.misses;
    // A walk through a link depends on the paths of the link's target, which an invalidation of
    // this path would not reach; a walk that a clear or invalidation overtook may have read what
    // is gone. Either would serve a stale key later.
    if (!followedLink && generation == cacheGeneration)
    {
        pathCache.Put(cacheKey, *key);
    }
    return true;
}

bool PathResolver::TraversePath(const boost::filesystem::path& path, FsPath::EntryKey* key,
                                bool* followedLink)
{
    std::deque<std::string> components;
    for (const boost::filesystem::path& component : path)
    {
        components.push_back(component.native());
    }
    FileId current = FileId::Root();
    int links = 0;
    bool resolvedSinceRoot = false;
    if (followedLink != nullptr)
    {
        *followedLink = false;
    }
    while (true)
    {
        while (!components.empty() && components.front() == "/")
        {
            components.pop_front();
        }
        if (components.empty())
        {
            if (!resolvedSinceRoot)
            {
                FsPath::SetRootKey(*key);
            }
            return true;
        }
        const std::string name = std::move(components.front());
        components.pop_front();
        if (!GetEntryKeyByName(current, name, nullptr, key))
        {
            return false;
        }
        switch (key->type)
        {
        case FsEntry::Type::File:
        case FsEntry::Type::DataStream:
            return false;
        case FsEntry::Type::Link:
        {
            if (links >= MaxWalkLinks)
            {
                THROW_EXCEPTION(SymlinkTooDeepException());
            }
            std::string target;
            const bool found = fileSystemManager->TryGetLinkTarget(key->linkId, &target);
            ++links;
            if (followedLink != nullptr)
            {
                *followedLink = true;
            }
            if (!found || target.empty())
            {
                return false;
            }
            const boost::filesystem::path targetPath(target);
            std::deque<std::string> replaced;
            for (const boost::filesystem::path& component : targetPath)
            {
                replaced.push_back(component.native());
            }
            components.insert(components.begin(), replaced.begin(), replaced.end());
            current = FileId::Root();
            resolvedSinceRoot = false;
            break;
        }
        default:
            current = key->linkId;
            resolvedSinceRoot = true;
            break;
        }
    }
}

bool PathResolver::GetEntryKeyByName(const LinkId& parent, const std::string& name,
                                     std::string* storedName, FsPath::EntryKey* key,
                                     std::vector<FsEntry::Attrib>* attributes,
                                     NamedAttributeRecords* named) const
{
    PROFILE_FUNCTION();
    const std::shared_ptr<DirProvider>& provider = Provider();
    if (provider->IsVirtualDir(parent))
    {
        return provider->GetVirtualChild(parent, name, storedName, key);
    }
    key->isVirtual = false;
    if (!fileSystemManager->TryGetEntryInfoByName(parent, name, storedName, &key->linkId, &key->id,
                                                  &key->type, attributes, named))
    {
        return false;
    }
    key->key.clear();
    return true;
}

bool PathResolver::FindParentAndName(const FileId& id, FileId* parent, std::string* name) const
{
    return Provider()->GetVirtualParent(id, parent, name) ||
           fileSystemManager->TryGetEntryInfo(id, FsEntryHints{}, parent, name);
}

bool PathResolver::GetEntryKeyById(const FileId& id, std::string* name, FsPath::EntryKey* key,
                                   NamedAttributeRecords* named)
{
    if (id.IsRoot())
    {
        FsPath::SetRootKey(*key);
        if (name != nullptr)
        {
            name->clear();
        }
        return true;
    }
    FileId parent;
    std::string entryName;
    if (!FindParentAndName(id, &parent, &entryName))
    {
        return false;
    }
    return GetEntryKeyByName(parent, entryName, name, key, nullptr, named);
}

boost::filesystem::path PathResolver::GetEntryFullPath(const FileId& id) const
{
    std::string result;
    FileId current = id;
    while (!current.IsRoot())
    {
        FileId parent;
        std::string name;
        if (!FindParentAndName(current, &parent, &name))
        {
            THROW_EXCEPTION(InvalidKeyException());
        }
        result = result.empty() ? name : name + "/" + result;
        current = parent;
    }
    return result;
}

FileId PathResolver::GetVisibleParentId(const FileId& id) const
{
    if (id.IsRoot())
    {
        return FileId();
    }
    FileId parent;
    std::string name;
    return FindParentAndName(id, &parent, &name) ? parent : FileId();
}

FileId PathResolver::GetParentId(const FileId& id) const
{
    return id.IsRoot() ? FileId() : fileSystemManager->GetParentId(id);
}

boost::filesystem::path PathResolver::ReadLink(const FsPath::EntryKey& key) const
{
    std::string target;
    if (!fileSystemManager->TryGetLinkTarget(key.linkId, &target))
    {
        THROW_EXCEPTION(InvalidPathException(), key.id.ToString());
    }
    return target;
}

FsPath::EntryKey PathResolver::CreatePathCommon(const boost::filesystem::path& path)
{
    if (FsUtils::IsRootPath(path))
    {
        THROW_EXCEPTION(InvalidPathException(), path.string());
    }
    const boost::filesystem::path parentPath = path.parent_path();
    FsPath::EntryKey parent;
    if (!ResolvePath(parentPath, QueryPathFlags::FollowLink, &parent))
    {
        THROW_EXCEPTION(InvalidPathException(), parentPath.string());
    }
    CheckCreateParent(parent, parentPath);
    return parent;
}

void PathResolver::CheckCreateParent(const FsPath::EntryKey& parent,
                                     const boost::filesystem::path& parentPath)
{
    if (parent.type != FsEntry::Type::Directory)
    {
        THROW_EXCEPTION(NotDirException(), parentPath.string());
    }
}

LinkId PathResolver::CreatePath(const boost::filesystem::path& path, bool allowExisting)
{
    const FsPath::EntryKey parent = CreatePathCommon(path);
    if (!allowExisting)
    {
        ThrowIfPresent(parent.linkId, path.filename().string(), FileId());
    }
    return parent.linkId;
}

LinkId PathResolver::CreatePathIn(const FsPath::EntryKey& parent,
                                  const boost::filesystem::path& path, bool allowExisting) const
{
    if (FsUtils::IsRootPath(path))
    {
        THROW_EXCEPTION(InvalidPathException(), path.string());
    }
    CheckCreateParent(parent, path.parent_path());
    if (!allowExisting)
    {
        ThrowIfPresent(parent.linkId, path.filename().string(), FileId());
    }
    return parent.linkId;
}

void PathResolver::ThrowIfPresent(const LinkId& parent, const std::string& name,
                                  const FileId& allowedId) const
{
    FsPath::EntryKey existing;
    if (!GetEntryKeyByName(parent, name, nullptr, &existing) || existing.id == allowedId)
    {
        return;
    }
    if (existing.type == FsEntry::Type::Directory)
    {
        THROW_EXCEPTION(DirExistsException());
    }
    THROW_EXCEPTION(FileExistsException());
}

FileId PathResolver::DeletePath(const boost::filesystem::path& path, FsEntry::Type type)
{
    if (FsUtils::IsRootPath(path))
    {
        THROW_EXCEPTION(InvalidPathException(), path.string());
    }
    const boost::filesystem::path& valid = path;
    FsPath::EntryKey parent;
    if (!ResolvePath(valid.parent_path(), QueryPathFlags::FollowLink, &parent))
    {
        THROW_EXCEPTION(InvalidPathException(), valid.parent_path().string());
    }
    if (type != FsEntry::Type::File)
    {
        InvalidateCachedSubtree(valid);
    }
    return parent.id;
}

void PathResolver::MovePath(const FileId& id, FsEntry::Type type,
                            const boost::filesystem::path& source,
                            const boost::filesystem::path& destination, bool allowExisting)
{
    DeletePath(source, type);
    const FsPath::EntryKey parent = CreatePathCommon(destination);
    if (!allowExisting)
    {
        ThrowIfPresent(parent.linkId, destination.filename().string(), id);
    }
}

void PathResolver::VisitChildren(const FileId& directory, const Visitor& visitor) const
{
    PROFILE_FUNCTION();
    if (Provider()->IsVirtualDir(directory))
    {
        VisitVirtualDir(directory, visitor);
        return;
    }
    for (const QueryDirItem& item : fileSystemManager->QueryDir(directory))
    {
        if (visitor(item.name, item.fileId, item.type) == VisitCondition::Stop)
        {
            return;
        }
    }
}

void PathResolver::VisitVirtualDir(const FileId& directory, const Visitor& visitor) const
{
    // A share reset while the visitor suspends installs a new provider; this visit finishes on
    // the one it began with.
    const std::shared_ptr<DirProvider> provider = Provider();
    provider->VisitVirtualChildren(
        directory, [&visitor](const std::string& name, const FileId& id) {
            return visitor(name, id, FsEntry::Type::Directory) == VisitCondition::Continue;
        });
}

bool PathResolver::IsDirEmpty(const FileId& directory) const
{
    bool seen = false;
    VisitChildren(directory, [&seen](const std::string&, const FileId&, FsEntry::Type) {
        seen = true;
        return VisitCondition::Stop;
    });
    return !seen;
}

bool PathResolver::GetSharedTo(const FileId& id, std::vector<boost::uuids::uuid>* principals)
{
    return fileSystemManager->GetSharedTo(id, principals);
}

void PathResolver::InvalidateCachedSubtree(const boost::filesystem::path& path)
{
    ++cacheGeneration;
    const std::string prefix = PathResolverLocal::CacheKey(path);
    std::vector<std::string> dropped;
    pathCache.ForEach([&](const std::string& key, const FsPath::EntryKey&) {
        if (prefix.empty() || key == prefix ||
            (key.size() > prefix.size() && key.starts_with(prefix) && key[prefix.size()] == '/'))
        {
            dropped.push_back(key);
        }
    });
    for (const std::string& key : dropped)
    {
        pathCache.Erase(key);
        ++stats.invalidated;
    }
}

void PathResolver::ClearPathCache()
{
    ++cacheGeneration;
    ++stats.clears;
    pathCache.Clear();
}
