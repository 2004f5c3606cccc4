/*
 * Turns an object key and a lifetime into a presigned GET or HEAD URL, using one S3Client that the
 * constructor builds for the bucket's data store. Both public methods go through Generate, which
 * picks the HTTP method and turns two kinds of exception into an error line and an empty string;
 * other exceptions reach the caller.
 */
#include "ObjectStore/S3Store/S3PresignedUrlGenerator.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/PlainMessage.h"
#include "ObjectStore/S3Store/S3Client.h"

S3PresignedUrlGenerator::S3PresignedUrlGenerator(std::string bucket,
                                                 const ObjectStoreProviderConfig& config,
                                                 const Logger* logger)
    : m_bucket(std::move(bucket))
    , m_log(logger != nullptr ? *logger : Logger("S3Store"))
{
    S3ClientParams params;
    params.logger = m_log;
    params.config = config;
    params.concurrency = ObjectStoreConcurrency{0, 0};
    m_client = CreateS3Client(std::move(params));
}

S3PresignedUrlGenerator::~S3PresignedUrlGenerator() = default;

std::string S3PresignedUrlGenerator::GenerateUrl(const std::string& objectKey,
                                                 std::uint64_t expirySeconds) const
{
    return Generate(false, objectKey, expirySeconds);
}

std::string S3PresignedUrlGenerator::GenerateHeadUrl(const std::string& objectKey,
                                                     std::uint64_t expirySeconds) const
{
    return Generate(true, objectKey, expirySeconds);
}

std::string S3PresignedUrlGenerator::Generate(bool head, const std::string& objectKey,
                                              std::uint64_t expirySeconds) const
{
    try
    {
        // S3 signs the HTTP method along with the key and lifetime, so a URL signed for GET is
        // refused for HEAD and each needs its own.
        return m_client->PresignUrl(head ? HttpMethod::Head : HttpMethod::Get, m_bucket, objectKey,
                                    expirySeconds);
    }
    catch (const InvalidArgumentException& error)
    {
        // The caller decides what an empty URL means; the messages hold no key or signature.
        m_log.Log(LogLevel::Error,
                  "Presigned URL generating failed. Encountered error: ", PlainMessage(error));
    }
    catch (const InternalErrorException& error)
    {
        m_log.Log(LogLevel::Error,
                  "Presigned URL generating failed. Encountered error: ", PlainMessage(error));
    }
    // Reached only after one of the handlers has logged the failure.
    return {};
}
