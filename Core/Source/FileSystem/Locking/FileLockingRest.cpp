/*
 * Answers a GET for "locks" by asking the file-system actor for its lock audit and writing the
 * result as JSON. HttpGet folds two query parameters into one policy value, waits for the audit,
 * and passes both returned lists through the same conversion. The reply is written only after the
 * whole document is built, so an audit that throws leaves no half-written listing.
 */
#include "FileSystem/Locking/FileLockingRest.h"

#include "Actors/ExternalQuery.h"
#include "Common/Unicode/CaseFolding.h"
#include "FileSystem/Locking/FileLockingAuditBase.h"
#include "Rest/Utils.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <sstream>
#include <utility>

namespace {

// A missing parameter counts as "false". Only the word "true" sets it: "TRUE" does, "1" or "yes"
// does not.
bool IsTrue(const HttpParameters& parameters, const std::string& name)
{
    return ToLowerUtf8(GetParameterValueOrDefault(parameters, name, "false")) == "true";
}

// The lock type's name; the empty text for a value outside the known types.
std::string LockTypeName(KeyRangeLocking::LockType type)
{
    std::ostringstream text;
    text << type;
    return text.str();
}

Poco::JSON::Array LockObjects(const std::vector<FileLockAuditEntry>& locks)
{
    Poco::JSON::Array objects;
    for (const FileLockAuditEntry& lock : locks)
    {
        Poco::JSON::Object holder;
        holder.set("machineName", lock.holderMachineName);
        holder.set("nodeId", lock.holderNodeId);
        holder.set("userName", lock.holderUserName);
        Poco::JSON::Object object;
        object.set("id", lock.fileId.ToString());
        object.set("lockType", LockTypeName(lock.lockType));
        object.set("holder", holder);
        // Path and kind are optional in an audit entry. An absent one leaves its key out instead
        // of writing null, so readers must test for the key.
        if (lock.path)
        {
            object.set("path", lock.path->string());
        }
        if (lock.kind)
        {
            object.set("type", *lock.kind == FsEntry::Type::File ? "file" : "dir");
        }
        objects.add(object);
    }
    return objects;
}

} // namespace

FileLockingRest::FileLockingRest(ActorRef fileSystem, std::chrono::milliseconds answerLimit)
    : fileSystem(std::move(fileSystem))
    , answerLimit(answerLimit)
{}

void FileLockingRest::HttpGet(const std::string& path, const HttpHeaders& headers,
                              const HttpParameters& parameters, std::istream* body,
                              std::ostream* reply)
{
    if (path != "locks")
    {
        DefaultHttpHandler(path, headers, parameters, body, reply);
        return;
    }
    ListLocksPolicy policy = ListLocksPolicy::None;
    if (IsTrue(parameters, "extended"))
    {
        policy = policy | ListLocksPolicy::Extended;
    }
    // The flags are independent bits: with both parameters true the policy is 1 | 2 = 3.
    if (IsTrue(parameters, "resolvePaths"))
    {
        policy = policy | ListLocksPolicy::ResolvePaths;
    }
    const FileLockingAuditResult result = AwaitAnswerWithin(
        answerLimit, 0, fileSystem, &FileLockingAuditBase::AuditFileLocks, policy);
    Poco::JSON::Object document;
    // Both keys are set even when a list is empty, which then shows as an empty array.
    document.set("fileLocks", LockObjects(result.fileLocks));
    document.set("parentLocks", LockObjects(result.parentLocks));
    document.stringify(*reply, 4);
}
