#pragma once

#include "Common/Log/Logger.h"
#include "ObjectStore/Common/ObjectStoreSettings.h"
#include "ObjectStore/S3Store/PresignedUrlGenerator.h"

#include <memory>
#include <string>

class S3Client;

// Presigned URLs of the objects of one S3 bucket of an external data store, signed with the data
// store's own credentials and naming its own endpoint (never the remote cache). A data store
// without an access key id gets unsigned URLs: no credentials are looked for anywhere else.
// Immutable after construction; thread-safe.
class S3PresignedUrlGenerator final : public PresignedUrlGenerator
{
public:
    // Builds the client from `config` (no connections, no remote cache). The logger writes the
    // set-up's lines; a copy is kept for the line of a URL that cannot be made. Exceptions of the
    // set-up reach the caller.
    S3PresignedUrlGenerator(std::string bucket, const ObjectStoreProviderConfig& config,
                            const Logger* logger);
    ~S3PresignedUrlGenerator() override;

    // The empty text, with an error line that names why, when the bucket cannot be addressed.
    std::string GenerateUrl(const std::string& objectKey,
                            std::uint64_t expirySeconds) const override;
    std::string GenerateHeadUrl(const std::string& objectKey,
                                std::uint64_t expirySeconds) const override;

    // The client, for tests that fix its clock.
    S3Client& GetClient() const { return *m_client; }

private:
    std::string Generate(bool head, const std::string& objectKey,
                         std::uint64_t expirySeconds) const;

    std::string m_bucket;
    std::shared_ptr<S3Client> m_client;
    Logger m_log;
};
