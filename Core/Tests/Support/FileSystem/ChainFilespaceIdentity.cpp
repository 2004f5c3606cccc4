/*
 * Holds the principal records, server key and root password that successive clients share, with
 * the records lent to one holder at a time by a plain pointer comparison.
 */
#include "Support/FileSystem/ChainFilespaceIdentity.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Auth/V6/PrincipalManagerService/PrincipalRecordLists.h"
#include "FileSystem/Client/MemFileSystemClient.h"

ChainFilespaceIdentity::ChainFilespaceIdentity()
    : records(std::make_shared<Auth::V6::PrincipalRecordLists>())
    , rootPassword(MemFileSystemClient::MakeRootPassword())
{}

ChainFilespaceIdentity::~ChainFilespaceIdentity() = default;

const SecureString&
ChainFilespaceIdentity::KeepServerPrivateKey(const std::function<SecureString()>& make)
{
    // An empty key means none was made yet, so if `make` throws, nothing is kept and the next call
    // tries again.
    if (serverPrivateKey.empty())
    {
        serverPrivateKey = make();
    }
    return serverPrivateKey;
}

std::shared_ptr<Auth::V6::PrincipalRecordLists> ChainFilespaceIdentity::Claim(const void* client)
{
    // The current holder may claim again without a release in between.
    if (holder != nullptr && holder != client)
    {
        THROW_EXCEPTION(
            InvalidStateException("The filespace identity is in use by another client."));
    }
    holder = client;
    return records;
}

void ChainFilespaceIdentity::Release(const void* client)
{
    if (holder == client)
    {
        holder = nullptr;
    }
}

std::shared_ptr<ChainFilespaceIdentity> ChainFilespaceIdentity::Fork() const
{
    auto fork = std::make_shared<ChainFilespaceIdentity>();
    *fork->records = *records;
    // Still empty if no key was kept before the fork; each identity would then make its own.
    fork->serverPrivateKey = serverPrivateKey;
    fork->rootPassword = rootPassword;
    return fork;
}
