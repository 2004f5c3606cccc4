#pragma once

// Debian's boto3 (python3-boto3, run by /usr/bin/python3) as an independent S3 client of the
// tests: it makes buckets and reads back what a store wrote, path-style, Signature Version 4.
// Each call runs one Python program (in the test process's shared interpreter, see
// Support/Peers/ScriptWorker.h) and throws std::runtime_error with its output when it fails.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

class Boto3
{
public:
    // `endpointUrl` as "http://127.0.0.1:4568"; `caBundle` (PEM) is trusted for https.
    Boto3(std::string endpointUrl, std::string accessKeyId, std::string secretKey,
          std::filesystem::path caBundle = {});

    void CreateBucket(const std::string& bucket) const;
    void PutObject(const std::string& bucket, const std::string& key,
                   const std::string& data) const;
    std::string GetObject(const std::string& bucket, const std::string& key) const;
    // Every key of the bucket under `prefix` (all when empty), in the listing's order.
    std::vector<std::string> ListKeys(const std::string& bucket,
                                      const std::string& prefix = {}) const;
    // Every object of the bucket by key, listed and read by one process.
    std::map<std::string, std::string> GetObjects(const std::string& bucket) const;

    // One request to sign: method, URL as sent, the headers signed (names as sent), the time.
    // With `query` (parameters not encoded, no tab or newline in them), botocore encodes the
    // query itself as its own clients do and `url` must have none; otherwise it takes the URL's
    // query as it stands.
    struct SigningCase
    {
        std::string method;
        std::string url;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string amzDate;
        std::vector<std::pair<std::string, std::string>> query = {};
    };
    // The Signature Version 4 signature (hex) botocore computes for each case with this
    // client's keys, region "us-east-1", service "s3" and the payload unsigned. No network.
    std::vector<std::string> SignaturesOf(const std::vector<SigningCase>& cases) const;

private:
    // Runs `script` with the client bound to `s3` and `args` holding `arguments` and, last,
    // `workFolder`, where the program's output is kept. Returns that output.
    std::string Run(const std::string& script, const std::vector<std::string>& arguments,
                    const std::filesystem::path& workFolder) const;

    std::string m_endpointUrl;
    std::string m_accessKeyId;
    std::string m_secretKey;
    std::filesystem::path m_caBundle;
};
