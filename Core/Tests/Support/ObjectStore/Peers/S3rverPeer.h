#pragma once

// The S3 peer of the object-store tests: s3rver (npm, installed by scripts/install-deps.sh into
// .deps/node) on 127.0.0.1 and a free port, over a data folder of its own, plain HTTP or TLS. It
// refuses an unknown access key id but does not verify Signature Version 4 itself (a wrong secret
// is accepted): tests of signing go to moto or azurite.
//
//     S3rverPeer s3;                      // running; stopped and its folder removed at the end
//     Boto3 boto(s3.Url());               // makes buckets and reads back what a store wrote
//     boto.CreateBucket("bucket");
//     s3.Restart();                       // same port and data folder

#include "Support/Peers/PeerProcess.h"
#include "Support/Peers/ScratchFolder.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

struct S3rverOptions
{
    // TLS with this certificate and key (PEM files) when both are set; plain HTTP otherwise.
    std::filesystem::path certFile;
    std::filesystem::path keyFile;
};

class S3rverPeer
{
public:
    static constexpr const char* accessKeyId = "S3RVER";
    static constexpr const char* secretKey = "S3RVER";

    // Starts the peer. Throws PeerStartException when s3rver is not installed or does not come up.
    explicit S3rverPeer(S3rverOptions options = {});

    void Stop() { m_process->Stop(); }
    // Starts it again (after Stop, or stops it first) on the same port and data folder.
    void Restart();

    std::uint16_t Port() const { return m_process->Port(); }
    // "127.0.0.1:<port>".
    std::string Endpoint() const;
    // "http://127.0.0.1:<port>", or https with TLS.
    std::string Url() const;
    bool UsesTls() const { return !m_options.certFile.empty(); }

    // The s3rver program this peer runs.
    static std::filesystem::path Program();

    // The one plain-HTTP peer of the test binary, started on first use and stopped at exit.
    static S3rverPeer& Shared();
    // A bucket name no other test of the binary uses: "zt-<stem>-<n>", lower case.
    static std::string FreshBucketName(const std::string& stem);

private:
    S3rverOptions m_options;
    ScratchFolder m_folder;
    std::unique_ptr<PeerProcess> m_process;
};
