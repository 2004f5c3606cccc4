#pragma once

// What makes a chain client's start the same filespace again, beside the key/value store, the
// configuration key, the object store and the cache directory: the principal records (users,
// SCRAM records, memberships), the server side's key pair and the root password. The first
// client to start over a new identity makes the root user into its records; every later one logs
// in to that user, so that it reads the entries and objects the earlier ones wrote.
//
//     auto identity = std::make_shared<ChainFilespaceIdentity>();
//     params.identity = identity;   // for every client of the filespace, one after the other

#include "Common/BasicTypes/SecureString.h"

#include <functional>
#include <memory>

namespace Auth::V6 {
struct PrincipalRecordLists;
} // namespace Auth::V6

class ChainFilespaceIdentity
{
public:
    // A new filespace's: no principal records, no server key yet and a new root password that
    // meets the default password rules. Throws as the random source.
    ChainFilespaceIdentity();
    ~ChainFilespaceIdentity();

    ChainFilespaceIdentity(const ChainFilespaceIdentity&) = delete;
    ChainFilespaceIdentity& operator=(const ChainFilespaceIdentity&) = delete;

    // The PEM text of the server's private key: the one kept, else the one `make` gives, which
    // is kept from then on.
    const SecureString& KeepServerPrivateKey(const std::function<SecureString()>& make);
    const SecureString& GetRootPassword() const { return rootPassword; }

    // The records, for the one client that holds the identity. Throws InvalidStateException
    // "The filespace identity is in use by another client." while another one holds it: the
    // records are served by one principal service at a time, without a lock.
    std::shared_ptr<Auth::V6::PrincipalRecordLists> Claim(const void* client);
    // Lets go of the claim of this client; does nothing for one that holds none.
    void Release(const void* client);

    // An identity of the same filespace for a client that runs beside this one's: copies of the
    // records as they are now (the root user made already), the same server key pair and root
    // password, held by nobody. What either client's principal service changes later stays its
    // own.
    std::shared_ptr<ChainFilespaceIdentity> Fork() const;

private:
    std::shared_ptr<Auth::V6::PrincipalRecordLists> records;
    SecureString serverPrivateKey;
    SecureString rootPassword;
    const void* holder = nullptr;
};
