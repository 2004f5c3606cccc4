#pragma once

#include "Common/FileId/FileId.h"
#include "FileSystem/Auth/AccessRecords.h"
#include "FileSystem/Auth/ShareAccess.h"
#include "KeyStore/Common/TupleWriteBatch.h"

#include <boost/functional/hash.hpp>
#include <boost/uuid/uuid.hpp>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Auth {

using PrincipalPermissionsMap =
    std::unordered_map<boost::uuids::uuid, std::vector<PrincipalAccessEntry>,
                       boost::hash<boost::uuids::uuid>>;

// The shares of a filespace: which principal may reach which entry, with which permissions and
// key material. Operations that take a batch only add to a batch they are given (the caller
// commits it) and create and commit their own when it is empty.
class AccessManagerBase
{
public:
    virtual ~AccessManagerBase() = default;

    // Gives the principal access to the share's entry. A second grant to the same entry changes
    // only the permissions. Throws UserException when the principal's key is not obtainable.
    virtual void GrantAccess(const boost::uuids::uuid& principal, const ShareAccess& share,
                             const std::shared_ptr<TupleWriteBatch>& batch) = 0;
    // Throws InvalidArgumentException "The principal doesn't have this kind of access!" when
    // there is no such entry; nothing is written then.
    virtual void RevokeAccess(const boost::uuids::uuid& principal, const FileId& id,
                              const std::shared_ptr<TupleWriteBatch>& batch) = 0;
    // Every entry of the principal; returns their file ids in key order.
    virtual std::vector<FileId> RevokeAllAccess(const boost::uuids::uuid& principal,
                                                const std::shared_ptr<TupleWriteBatch>& batch) = 0;
    // Commits on its own. Throws as RevokeAccess when there is no such entry.
    virtual void RenameShare(const boost::uuids::uuid& principal, const FileId& id,
                             const std::string& name) = 0;
    // The decoded entry, or the empty record when there is none.
    virtual PrincipalShare FindShare(const boost::uuids::uuid& principal, const FileId& id) = 0;
    virtual ShareInfo GetShareInfo(const FileId& id) = 0;
    // One record per shared entry, in FileId order.
    virtual std::vector<ShareInfo> ListShareInfo() = 0;
    // Every given principal is a key of the result, with an empty list when it reaches nothing.
    virtual PrincipalPermissionsMap
    GetPermissions(const std::vector<boost::uuids::uuid>& principals) = 0;
    virtual std::vector<PrincipalAccessEntry>
    GetPrincipalShares(const boost::uuids::uuid& principal) = 0;
};

} // namespace Auth
