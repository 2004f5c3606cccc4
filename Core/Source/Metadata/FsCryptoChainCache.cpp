/*
 * Finds an entry's keys and permissions by climbing the backward records until a cached ancestor
 * with a forward key turns up, then decrypting back down and putting every level into the cache. A
 * second route runs upward from a descendant whose backward key is known; it yields backward keys
 * alone, so what it caches has no forward key and a placeholder read permission. Shares seed the
 * cache marked fromShare, which means that the grants above them are not merged in yet; the first
 * full resolution clears the mark. Code that reads a cached entry must therefore check both the
 * forward key and that mark before it relies on the permissions.
 */
#include "Metadata/FsCryptoChainCache.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/Log/Logger.h"
#include "Common/Profile/ProfileScope.h"
#include "Crypto/CryptoException.h"
#include "Metadata/BwdChainClimb.h"
#include "Metadata/CryptoKeyCache.h"
#include "Metadata/RawFileSystemManager.h"

#include <algorithm>
#include <utility>

namespace {

// StoredCryptoKey asserts at compile time that its key type has exactly this size, so an element
// that passed the length check can be copied without reading past its end.
constexpr std::size_t StoredCryptoKeySize = 32;

// The static inside the function is built on the first call, so the logger does not depend on the
// initialization order of other globals.
const Logger& KeyChainLogger()
{
    static const Logger logger("Metadata.FsCryptoChain");
    return logger;
}

// The first 32 bytes of a range that holds at least that many.
template <typename Key>
Key FirstKeyBytes(const char* begin)
{
    Key key;
    std::copy_n(begin, key.size(), key.begin());
    return key;
}

// The stored 32 bytes of an encrypted key. Shorter elements never come from a writer of this
// system; decrypting them would hand out a short key, so they are refused as damaged records.
template <typename Key>
Key StoredCryptoKey(const BasicMutableBuffer& element, const FileId& entry)
{
    static_assert(std::tuple_size_v<Key> == StoredCryptoKeySize);
    // Only shorter elements are refused. One of 48 bytes passes, and its last 16 bytes are
    // ignored.
    if (element.GetSize() < StoredCryptoKeySize)
    {
        THROW_EXCEPTION(DataCorruptedException("Encrypted crypto key shorter than 32 bytes"), entry,
                        element.GetSize());
    }
    return FirstKeyBytes<Key>(element.GetBegin());
}

// For a principal in both lists the added permissions replace the base ones instead of joining
// them; new principals go to the end. Base {A: read, B: write} with added {B: read, C: write}
// gives {A: read, B: read, C: write}. Repeated principals within the added list collapse too, the
// last one winning.
FsCryptoChainCache::PrincipalList MergedPrincipals(const FsCryptoChainCache::PrincipalList& base,
                                                   const FsCryptoChainCache::PrincipalList& added)
{
    FsCryptoChainCache::PrincipalList merged = base;
    for (const ShareAccess::PrincipalPermissions& principal : added)
    {
        const auto same = std::find_if(merged.begin(), merged.end(), [&](const auto& known) {
            return known.principalId == principal.principalId;
        });
        if (same != merged.end())
        {
            same->permissions = principal.permissions;
        }
        else
        {
            merged.push_back(principal);
        }
    }
    return merged;
}

// Runs over the merged list, so a grant that a lower share replaced no longer counts: {A: write}
// merged with {A: read} gives read alone, unless another principal still brings write. An empty
// list gives a default-constructed Permissions.
Permissions PrincipalUnion(const FsCryptoChainCache::PrincipalList& principals)
{
    Permissions all;
    for (const ShareAccess::PrincipalPermissions& principal : principals)
    {
        all |= principal.permissions;
    }
    return all;
}

} // namespace

// A manager of another kind becomes null through the cast and is not refused here; GetRawManager
// throws once a walk needs it. ResetCache reads shares and capacity, so it has to run after both
// are set.
FsCryptoChainCache::FsCryptoChainCache(const std::vector<ShareAccess>& shares,
                                       RawFileSystemManagerBase* rawManager, AESCryptoBase* crypto,
                                       std::uint32_t capacity)
    : shares(shares)
    , rawManager(dynamic_cast<RawFileSystemManager*>(rawManager))
    , crypto(crypto)
    , capacity(capacity)
{
    ResetCache();
}

FsCryptoChainCache::~FsCryptoChainCache() = default;

// Resolved entries carry permissions merged from the old shares, so the whole cache goes, not just
// the entries of shares that were removed. The new list must be in place before ResetCache, which
// seeds the cache from it.
void FsCryptoChainCache::UpdateShares(const std::vector<ShareAccess>& newShares)
{
    shares = newShares;
    ResetCache();
}

// The cache stays as it is, since its keys do not depend on the reader. After a null or unsuitable
// manager, cached entries still answer and the next walk throws.
void FsCryptoChainCache::SetRawFileSystemManager(RawFileSystemManagerBase* manager)
{
    rawManager = dynamic_cast<RawFileSystemManager*>(manager);
}

void FsCryptoChainCache::ResetCache()
{
    // The cache gets at least four places per share, whatever the configured capacity: with a
    // capacity of 256, 10 shares leave it at 256, while 100 shares raise it to 400.
    const auto shareRoom = static_cast<std::uint32_t>(4 * shares.size());
    cache = std::make_shared<CryptoKeyCache<CacheEntry>>(std::max(capacity, shareRoom));
    shareIds.clear();
    for (const ShareAccess& share : shares)
    {
        CacheEntry entry;
        entry.fwdKey = share.access.key;
        // A share may come without a backward key. The empty string stands for "not known", and
        // the lookups treat it as a miss, not as a key.
        entry.bwdKey = share.access.bwdKey.value_or(SecureString());
        entry.principalPermissions = std::make_shared<const PrincipalList>(share.principals);
        // Until this mark is cleared, the permissions below are the share's own, without the
        // grants of shares above it.
        entry.fromShare = true;
        entry.permissions = share.access.permissions;
        entry.inAuditDir = share.id.IsAuditDir();
        cache->PutCryptoKey(share.id, std::move(entry), true);
        // Kept apart from the cache because resolving a share clears its fromShare mark there,
        // while the upward walk must still recognize it as a share.
        shareIds.insert(share.id);
    }
}

SecureString FsCryptoChainCache::GetFwdCryptoKey(const LinkId& link)
{
    SecureString key;
    bool cached = false;
    // A share still marked fromShare is good enough here: merging grants changes its permissions,
    // never its forward key.
    cache->ReadCryptoKey(link, [&](const CacheEntry& known) {
        if (known.fwdKey)
        {
            key = *known.fwdKey;
            cached = true;
        }
    });
    if (cached)
    {
        return key;
    }
    // An entry learnt only upward has no forward key yet; the walk finds it.
    CacheEntry entry;
    if (TryGetAndCacheFwdEntryChain(link, &entry) && entry.fwdKey)
    {
        return std::move(*entry.fwdKey);
    }
    THROW_EXCEPTION(CryptoException("Could not find fwd crypto key for " + link.ToString()));
}

SecureString FsCryptoChainCache::GetBwdCryptoKey(const LinkId& link, const FsEntryHints& hints)
{
    // An empty key is no answer: handed out, it would encrypt a moved entry's parent key into
    // an empty element, so each way that finds none leaves the next one its turn.
    SecureString key;
    cache->ReadCryptoKey(link, [&key](const CacheEntry& known) { key = known.bwdKey; });
    if (!key.empty())
    {
        return key;
    }
    // Tried from left to right until one succeeds; each reports success only with a non-empty key.
    // The shares below come last, as they need a subtree test for one share after another.
    if (GetBwdKeyFromHint(link, hints, &key) || TryGetBwdKeyFromFwdChain(link, &key) ||
        GetBwdKeyFromChildShare(link, &key))
    {
        return key;
    }
    THROW_EXCEPTION(CryptoException("Could not find bwd key for " + link.ToString()));
}

SecureString FsCryptoChainCache::GetChildBwdCryptoKey(const LinkId& link, const LinkId& parent,
                                                      const StoredEntryKeys& stored)
{
    SecureString knownKey;
    if (cache->ReadCryptoKey(link,
                             [&knownKey](const CacheEntry& known) { knownKey = known.bwdKey; }))
    {
        // An entry cached without a backward key, such as a share that came without one, must take
        // the full search. DecryptFwdChain keeps the keys of a cached entry that has a forward
        // key, so the shortcut below would hand back the empty one.
        return knownKey.empty() ? GetBwdCryptoKey(link, FsEntryHints()) : knownKey;
    }
    // The walk would read the entry's backward record only to find this parent and these bytes
    // (the store derives that record from the forward one); starting one level down from the
    // parent is the walk's own decryption, its anchor resolved as the walk resolves it.
    const bool directory = stored.type == FsEntry::Type::Directory;
    // A file needs only the forward element, a directory both. A directory with a 32-byte forward
    // and a 16-byte backward element is incomplete and goes the long way, where the walk makes its
    // own checks.
    const bool complete =
        stored.encryptedFwdKey.GetSize() >= StoredCryptoKeySize &&
        (!directory ||
         (stored.encryptedBwdKey && stored.encryptedBwdKey->GetSize() >= StoredCryptoKeySize));
    CacheEntry anchor;
    // The completeness test comes first, so that an unusable record does not cost a walk up from
    // the parent.
    if (!complete || !TryGetAndCacheFwdEntryChain(parent, &anchor) || !anchor.fwdKey ||
        anchor.fwdKey->empty())
    {
        return GetBwdCryptoKey(link, FsEntryHints());
    }
    EncryptedFwdBwdKeyInfo info{
        link,        stored.nameIv,
        stored.type, FirstKeyBytes<StoredKey>(stored.encryptedFwdKey.GetBegin()),
        {},
    };
    if (directory)
    {
        info.encryptedBwdKey = FirstKeyBytes<StoredKey>(stored.encryptedBwdKey->GetBegin());
    }
    // A failed decryption is not final: both kinds of failure fall through to the general search,
    // which may still find the key by another route and otherwise throws the exception that
    // callers expect.
    try
    {
        // The single level also goes into the cache with the parent's grants merged in, so a later
        // permission check of this child can be answered from there.
        return DecryptFwdChain(anchor, {std::move(info)}).bwdKey;
    }
    catch (const CryptoException&)
    {}
    catch (const AuthorizationException&)
    {}
    return GetBwdCryptoKey(link, FsEntryHints());
}

ShareAccess::Access FsCryptoChainCache::GetAccessData(const LinkId& link)
{
    PROFILE_FUNCTION();
    CacheEntry entry;
    if (!TryGetAndCacheFwdEntryChain(link, &entry))
    {
        entry = CacheEntry();
        // The share lookup comes first in the condition so that it runs for the root as well and
        // fills in its backward key if a share below gives one. Finding none is an error for every
        // entry but the root.
        if (!GetBwdKeyFromChildShare(link, &entry.bwdKey) && !link.IsRoot())
        {
            THROW_EXCEPTION(
                CryptoException("Could not find access data key for " + link.ToString()));
        }
        entry.permissions = Permissions{Permissions::Read};
    }
    // The entry is this call's own copy: its keys move into the answer instead of being copied
    // (and wiped) once more, which every permission check paid.
    return ShareAccess::Access{std::move(entry.fwdKey).value_or(SecureString()),
                               std::move(entry.bwdKey), entry.permissions, entry.inAuditDir};
}

Permissions FsCryptoChainCache::GetPermissions(const LinkId& link)
{
    // GetAndCacheFwdEntryChain answers such an entry from the cache as it stands, and
    // GetAccessData then keeps its permissions alone.
    std::optional<Permissions> resolved;
    // Both conditions are needed. Without a forward key the entry was learnt upward and its read
    // permission is a placeholder; with fromShare still set, grants from above are missing.
    cache->ReadCryptoKey(link, [&resolved](const CacheEntry& known) {
        if (known.fwdKey && !known.fromShare)
        {
            resolved = known.permissions;
        }
    });
    return resolved ? *resolved : GetAccessData(link).permissions;
}

// Returns an entry that has a forward key and merged permissions. A resolved cache entry is
// returned at once; otherwise the walk looks for an anchor above. It throws AuthorizationException
// when neither an ancestor nor the entry itself offers a forward key.
FsCryptoChainCache::CacheEntry FsCryptoChainCache::GetAndCacheFwdEntryChain(const FileId& id) const
{
    CacheEntry cached;
    // An entry without forward key (learnt upward) counts as not cached here.
    const bool hit = cache->TryGetCryptoKey(id, &cached) && cached.fwdKey.has_value();
    if (hit && !cached.fromShare)
    {
        return cached;
    }

    FwdChain chain = FetchParentKeysFwd(id);
    if (!chain.found)
    {
        if (!hit)
        {
            THROW_EXCEPTION(AuthorizationException(
                "Cannot find a crypto key that decrypts the currently used object."));
        }
        // A share with nothing usable above it: resolved as it is.
        cached.fromShare = false;
        // Stored again without the mark, so that the next request stops at the cache instead of
        // repeating a walk that found nothing.
        cache->PutCryptoKey(id, cached, false);
        return cached;
    }
    // The anchor still carries the mark only if the walk found no resolved ancestor above it, so
    // its own grants are all there are. Clearing the mark lets later walks end here.
    if (chain.anchor.fromShare)
    {
        chain.anchor.fromShare = false;
        cache->PutCryptoKey(chain.anchorId, chain.anchor, false);
    }
    if (chain.infos.empty())
    {
        return chain.anchor;
    }
    return DecryptFwdChain(chain.anchor, chain.infos);
}

// Turns "no key opens this" into false, for callers that have another way to try. Exceptions of
// other kinds pass through, and `out` is assigned only on success.
bool FsCryptoChainCache::TryGetAndCacheFwdEntryChain(const FileId& id, CacheEntry* out) const
{
    try
    {
        *out = GetAndCacheFwdEntryChain(id);
        return true;
    }
    catch (const CryptoException&)
    {
        return false;
    }
    catch (const AuthorizationException&)
    {
        return false;
    }
}

// Collects the encrypted keys between the entry and its anchor, nearest level first. Take a/b/c
// with b an unresolved share and a resolved: at c the parent b becomes the anchor with {c}, and
// the walk goes on; at b the parent a replaces it with {c, b}. Had nothing above b been usable,
// anchor b with {c} would stand.
FsCryptoChainCache::FwdChain FsCryptoChainCache::FetchParentKeysFwd(const FileId& id) const
{
    FwdChain chain;
    // Separate from chain.infos, because the walk may pass a share and find nothing further up.
    // The levels above that share must then stay out of the list that is decrypted from it.
    std::vector<EncryptedFwdBwdKeyInfo> walked;
    IterateParentKeys(id, [&](const FileId& entry, const FileId& parent, FsEntry::Type type,
                              const std::string& nameIv, const MutableBuffer& encryptedFwdKey,
                              const std::optional<MutableBuffer>& encryptedBwdKey) {
        // Must come before the keys are taken: the dereference of encryptedBwdKey for directories
        // relies on this check.
        ValidateFwdChain(id, entry, parent, type, encryptedBwdKey, encryptedFwdKey);
        EncryptedFwdBwdKeyInfo info{
            entry, nameIv, type, StoredCryptoKey<StoredKey>(encryptedFwdKey, entry), {}};
        if (type == FsEntry::Type::Directory)
        {
            info.encryptedBwdKey = StoredCryptoKey<StoredKey>(*encryptedBwdKey, entry);
        }
        walked.push_back(std::move(info));

        CacheEntry cached;
        if (!cache->TryGetCryptoKey(parent, &cached) || !cached.fwdKey)
        {
            // Not cached, or learnt only upward: its forward key lies further up.
            return true;
        }
        chain.found = true;
        chain.anchor = std::move(cached);
        chain.anchorId = parent;
        // Past an unresolved share the walk looks for a resolved ancestor, whose principal list
        // the share's must be merged into; the levels walked so far stay for it. Where the walk
        // ends they are handed over instead of copied (two wiped keys a level).
        const bool further = chain.anchor.fromShare && !parent.IsRoot();
        if (further)
        {
            chain.infos = walked;
        }
        else
        {
            chain.infos = std::move(walked);
        }
        return further;
    });
    return chain;
}

FsCryptoChainCache::CacheEntry
FsCryptoChainCache::DecryptFwdChain(const CacheEntry& anchor,
                                    const std::vector<EncryptedFwdBwdKeyInfo>& infos) const
{
    if (infos.empty())
    {
        return anchor;
    }
    PermissionsAccumulator accumulator;
    {
        const PrincipalList empty;
        auto merged = MergedPrincipals(
            empty, anchor.principalPermissions ? *anchor.principalPermissions : empty);
        // Computed from the anchor's principal list; the anchor's own permissions field is not
        // read for the levels below.
        accumulator.permissions = PrincipalUnion(merged);
        accumulator.principals = std::make_shared<const PrincipalList>(std::move(merged));
    }
    // The audit flag is inherited: once the anchor or a level on the way has it, all deeper levels
    // get it as well.
    bool audit = anchor.inAuditDir;

    // Each level's entry moves into the cache, and the next level decrypts under the key as the
    // cache keeps it: a copy of every level (two wiped keys) was most of the walk's heap work.
    // The kept value stays valid until the next put, which comes after that decryption.
    const CacheEntry* previous = &anchor;
    CacheEntry unkept;
    // The list runs from the entry upward, so it is read backwards: the anchor's direct child
    // comes first, because its forward key opens the next level, and the requested entry comes
    // last.
    for (auto info = infos.rbegin(); info != infos.rend(); ++info)
    {
        audit = audit || info->id.IsAuditDir();
        CacheEntry entry;
        if (cache->TryGetCryptoKey(info->id, &entry) && entry.fwdKey)
        {
            // A share on the way: its keys stay, its grants join the path's.
            if (entry.principalPermissions && !entry.principalPermissions->empty())
            {
                // The lower share overrides the path for the same principal. If the path grants P
                // read and write and this share grants P read, P has read alone from here down.
                auto merged =
                    MergedPrincipals(*accumulator.principals, *entry.principalPermissions);
                accumulator.permissions = PrincipalUnion(merged);
                accumulator.principals = std::make_shared<const PrincipalList>(std::move(merged));
            }
            entry.principalPermissions = accumulator.principals;
            entry.fromShare = false;
            entry.permissions = accumulator.permissions;
            // The entry's own flag joins the path's before it is written back, so the levels below
            // inherit it too.
            audit = audit || entry.inAuditDir;
            entry.inAuditDir = audit;
        }
        else
        {
            // The order is fixed: the forward key opens under the parent's forward key, and only
            // then can the backward key be opened with it. Both use this entry's own IV.
            SecureString fwdKey = DecryptKey(info->encryptedFwdKey, *previous->fwdKey, info->iv);
            SecureString bwdKey = DecryptBwdKey(*info, fwdKey);
            entry = CacheEntry{std::move(fwdKey),       std::move(bwdKey),
                               accumulator.principals,  false,
                               accumulator.permissions, audit};
        }
        previous = cache->PutCryptoKey(info->id, std::move(entry), false);
        // Null means that the cache kept nothing, and the entry is then still here to be moved. It
        // goes into a variable outside the loop because `previous` must stay valid in the next
        // round.
        if (previous == nullptr)
        {
            unkept = std::move(entry);
            previous = &unkept;
        }
    }
    return *previous;
}

// An entry that is not a directory has no backward key of its own; its forward key serves as both.
// For a directory the caller must have filled in encryptedBwdKey.
SecureString FsCryptoChainCache::DecryptBwdKey(const EncryptedFwdBwdKeyInfo& info,
                                               const SecureString& fwdKey) const
{
    if (info.type != FsEntry::Type::Directory)
    {
        return fwdKey;
    }
    return DecryptKey(*info.encryptedBwdKey, fwdKey, info.iv);
}

// Climbs from `start` and lists, level by level, each parent's backward key encrypted under its
// child's. startEntry is both input and output: a share met on the way replaces it. With start d
// in a/b/c/d and b a share, the entries for c and b are dropped and the list begins again with a,
// opened by b's key.
std::vector<FsCryptoChainCache::EncryptedKeyInfo>
FsCryptoChainCache::FetchParentKeysBwd(const FileId& start, CacheEntry* startEntry) const
{
    std::vector<EncryptedKeyInfo> infos;
    IterateParentKeysBwd(start, [&](const FileId& entry, const FileId& parent,
                                    const std::string& nameIv, const MutableBuffer&,
                                    const MutableBuffer& encryptedParentBwdKey) {
        if (entry != start && IsShare(entry))
        {
            // A share higher up knows its own backward key: start over from it.
            infos.clear();
            CacheEntry share;
            if (cache->TryGetCryptoKey(entry, &share))
            {
                *startEntry = std::move(share);
            }
        }
        infos.push_back({parent, nameIv, StoredCryptoKey<StoredKey>(encryptedParentBwdKey, entry)});
    });
    return infos;
}

// Each step opens the parent's backward key with the child's. The loop goes on after `id` is
// reached, so that the ancestors above it are cached as well. The result is empty when `id` is not
// among the parents in the list.
SecureString FsCryptoChainCache::DecryptBwdChain(const FileId& id, const CacheEntry& startEntry,
                                                 const std::vector<EncryptedKeyInfo>& infos) const
{
    SecureString result;
    SecureString current = startEntry.bwdKey;
    for (const EncryptedKeyInfo& info : infos)
    {
        current = DecryptKey(info.encryptedParentBwdKey, current, info.iv);
        // An entry already cached is left alone: it may hold a forward key and merged grants,
        // which this upward record would wipe out.
        if (!cache->ReadCryptoKey(info.parentId, [](const CacheEntry&) {}))
        {
            // The missing forward key marks the entry as learnt upward. The forward lookups treat
            // it as not cached, and its read permission is not taken as resolved.
            cache->PutCryptoKey(info.parentId,
                                CacheEntry{std::nullopt, current,
                                           std::make_shared<const PrincipalList>(), false,
                                           Permissions{Permissions::Read}, false},
                                false);
        }
        if (info.parentId == id)
        {
            result = current;
        }
    }
    return result;
}

SecureString FsCryptoChainCache::GetBwdKeyFromDescendant(const FileId& id, const FileId& start,
                                                         const CacheEntry& startEntry) const
{
    // A copy, because the climb may replace it with the entry of a share further up.
    CacheEntry from = startEntry;
    const std::vector<EncryptedKeyInfo> infos = FetchParentKeysBwd(start, &from);
    return DecryptBwdChain(id, from, infos);
}

bool FsCryptoChainCache::FindChildShare(const FileId& id, CacheEntry* shareEntry,
                                        FileId* shareId) const
{
    // Shares are tried in list order, and the first one below the entry is used even if another
    // lies nearer.
    for (const ShareAccess& share : shares)
    {
        const bool below = ExecuteSafe([&] { return GetRawManager().IsInSubtree(id, share.id); });
        if (below)
        {
            *shareEntry = GetAndCacheFwdEntryChain(share.id);
            *shareId = share.id;
            return true;
        }
    }
    return false;
}

// `key` stays untouched when no share lies below the entry. If one does, `key` is overwritten,
// possibly with an empty string, so the return value decides whether it may be used.
bool FsCryptoChainCache::GetBwdKeyFromChildShare(const FileId& id, SecureString* key) const
{
    CacheEntry shareEntry;
    FileId shareId;
    if (!FindChildShare(id, &shareEntry, &shareId))
    {
        return false;
    }
    *key = GetBwdKeyFromDescendant(id, shareId, shareEntry);
    return !key->empty();
}

bool FsCryptoChainCache::GetBwdKeyFromHint(const FileId& id, const FsEntryHints& hints,
                                           SecureString* key) const
{
    CacheEntry hint;
    // The hint helps only while its entry is cached; nothing is loaded for it.
    if (!hints.hintId || !cache->TryGetCryptoKey(*hints.hintId, &hint))
    {
        return false;
    }
    CacheEntry entry;
    // A hint that was learnt only upward skips this attempt and serves just as the starting point
    // of the climb below.
    if (hint.fwdKey && TryGetAndCacheFwdEntryChain(id, &entry) && !entry.bwdKey.empty())
    {
        *key = entry.bwdKey;
        return true;
    }
    // Empty unless the hint lies below id; then the other ways get their turn.
    *key = GetBwdKeyFromDescendant(id, *hints.hintId, hint);
    return !key->empty();
}

bool FsCryptoChainCache::TryGetBwdKeyFromFwdChain(const FileId& id, SecureString* key) const
{
    CacheEntry entry;
    // A resolved entry can still lack a backward key, as a share delivered without one does; that
    // counts as a miss here.
    if (TryGetAndCacheFwdEntryChain(id, &entry) && !entry.bwdKey.empty())
    {
        *key = entry.bwdKey;
        return true;
    }
    if (KeyChainLogger().IsEnabled(LogLevel::Trace))
    {
        KeyChainLogger().Log(LogLevel::Trace,
                             "Did not find bwd crypto key from the forward crypto space for id ",
                             id);
    }
    return false;
}

// The two callbacks share these locals: the first fills them from the record of the current level,
// the second passes them to the visitor. The visitor's answer decides whether the climb goes on.
void FsCryptoChainCache::IterateParentKeys(const FileId& start,
                                           const EncryptedEntryVisitor& visitor) const
{
    FsEntry::Type type{};
    std::string nameIv;
    MutableBuffer encryptedFwdKey;
    MutableBuffer encryptedBwdKey;
    BwdChainClimb::Climb(
        start,
        [&](const FileId& current, FileId* parent) {
            // An empty buffer is what tells the visitor that the record has no backward key.
            // Whatever the previous level left behind must not pass for this level's key.
            encryptedBwdKey.Clear();
            return GetRawManager().ReadBwdRecordFull(current, parent, &type, &nameIv, nullptr,
                                                     &encryptedFwdKey, &encryptedBwdKey, nullptr);
        },
        [&](const FileId& current, const FileId& parent) {
            // The read's buffer goes to the visitor instead of a copy: the next level's read
            // replaces it anyway.
            std::optional<MutableBuffer> bwdKey;
            if (encryptedBwdKey.GetSize() != 0)
            {
                bwdKey.emplace(std::move(encryptedBwdKey));
            }
            return visitor(current, parent, type, nameIv, encryptedFwdKey, bwdKey);
        });
}

// Unlike the forward walk, this one cannot be stopped by its visitor: it always asks for the next
// level.
void FsCryptoChainCache::IterateParentKeysBwd(const FileId& start,
                                              const EncryptedEntryVisitorBwd& visitor) const
{
    std::string nameIv;
    MutableBuffer encryptedFwdKey;
    MutableBuffer encryptedParentBwdKey;
    BwdChainClimb::Climb(
        start,
        [&](const FileId& current, FileId* parent) {
            return GetRawManager().ReadBwdRecordFull(current, parent, nullptr, &nameIv, nullptr,
                                                     &encryptedFwdKey, nullptr,
                                                     &encryptedParentBwdKey);
        },
        [&](const FileId& current, const FileId& parent) {
            visitor(current, parent, nameIv, encryptedFwdKey, encryptedParentBwdKey);
            return true;
        });
}

// Files need a forward key, directories both keys. The log names the entry the walk began from,
// while the exception also carries the damaged level and its parent, which may lie several levels
// higher.
void FsCryptoChainCache::ValidateFwdChain(const FileId& start, const FileId& entry,
                                          const FileId& parent, FsEntry::Type type,
                                          const std::optional<MutableBuffer>& encryptedBwdKey,
                                          const BasicMutableBuffer& encryptedFwdKey)
{
    if (type == FsEntry::Type::Directory && (!encryptedBwdKey || encryptedBwdKey->GetSize() == 0))
    {
        GetDefaultLogger().Log(LogLevel::Error, "Missing backward crypto key for id:", start);
        THROW_EXCEPTION(DataCorruptedException("Missing crypto key !"), start, parent, entry);
    }
    if (encryptedFwdKey.GetSize() == 0)
    {
        GetDefaultLogger().Log(LogLevel::Error, "Missing crypto key for id:", start);
        THROW_EXCEPTION(DataCorruptedException("Missing crypto key !"), start, parent, entry);
    }
}

void FsCryptoChainCache::CheckDecryptionKey(const AESCryptoKey& key)
{
    CheckDecryptionKey(key.key);
}

// An empty key means that the user has no access on this route, not that a record is damaged. The
// exception type matters: TryGetAndCacheFwdEntryChain turns it into a plain false.
void FsCryptoChainCache::CheckDecryptionKey(const SecureString& key)
{
    if (key.empty())
    {
        THROW_EXCEPTION(AuthorizationException(
            "Cannot find a crypto key that decrypts the currently used object."));
    }
}

SecureString FsCryptoChainCache::DecryptKey(const StoredKey& encrypted, const SecureString& key,
                                            const std::string& iv) const
{
    CheckDecryptionKey(key);
    return crypto->DecryptSecure(MemRange(encrypted.data(), encrypted.size()), key, iv);
}

// Checked at the point of use, so a chain without a manager can still answer from its cache and
// fails only when it must read records.
RawFileSystemManager& FsCryptoChainCache::GetRawManager() const
{
    if (rawManager == nullptr)
    {
        THROW_EXCEPTION(InvalidStateException(
            "The key chain has no raw file-system manager to walk the backward records with"));
    }
    return *rawManager;
}

// Stays true for a share after its resolution and after its entry has left the cache, until the
// shares are replaced.
bool FsCryptoChainCache::IsShare(const FileId& id) const
{
    return shareIds.contains(id);
}
