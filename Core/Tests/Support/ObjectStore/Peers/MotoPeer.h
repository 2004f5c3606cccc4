#pragma once

// A second S3 peer for the object-store tests: moto_server (Python's moto) on 127.0.0.1 and a
// free port, with request authentication on, so that it checks every Signature Version 4
// signature against the keys it issued. The program is looked for, never assumed: ZT_MOTO_SERVER,
// then moto_server on PATH, then the user's pyenv shims. At start one IAM user is made with full
// rights (the only unauthenticated requests moto accepts) and its keys are the peer's. moto runs
// with Peers/moto_signing on its PYTHONPATH, so that it checks a query as S3 does (see there),
// and a listing under a prefix with "/" proves that at the start; the same module has moto serve
// requests on keys one at a time, as two PUTs of one key at once fail there.
//
//     MotoPeer* moto = MotoPeer::Shared();
//     if (moto == nullptr) GTEST_SKIP() << MotoPeer::NotFoundMessage();
//     Boto3 boto(moto->Url(), moto->AccessKeyId(), moto->SecretKey());

#include "Support/Peers/PeerProcess.h"
#include "Support/Peers/ScratchFolder.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class MotoPeer
{
public:
    // Starts the peer at `program`. Throws PeerStartException when it does not come up, its
    // keys cannot be made or it refuses the probe's signature.
    explicit MotoPeer(const std::filesystem::path& program);

    const std::string& AccessKeyId() const { return m_accessKeyId; }
    const std::string& SecretKey() const { return m_secretKey; }

    struct Keys
    {
        std::string accessKeyId;
        std::string secretKey;
    };
    // A new access key of the IAM user `user`, who is made with full rights on first use. Keys
    // of other users, the peer's own among them, stay valid. Throws std::runtime_error with the
    // program's output when IAM refuses.
    Keys CreateAccessKey(const std::string& user) const;
    // Deletes that key of the user: moto refuses it from then on. Throws as CreateAccessKey.
    void DeleteAccessKey(const std::string& user, const std::string& accessKeyId) const;
    std::uint16_t Port() const { return m_process->Port(); }
    // "127.0.0.1:<port>".
    std::string Endpoint() const;
    // "http://127.0.0.1:<port>".
    std::string Url() const;

    // The moto_server program of this machine, if there is one that runs.
    static std::optional<std::filesystem::path> Find();
    // The one peer of the test binary, started on first use; null when moto_server is not found.
    static MotoPeer* Shared();
    // Why the tests that need moto_server were skipped.
    static std::string NotFoundMessage();

private:
    // Runs `script` with the IAM client bound to `iam` under the peer's own keys and `args`
    // holding `arguments`. Returns the program's output.
    std::string RunIam(const std::string& script, const std::vector<std::string>& arguments) const;

    ScratchFolder m_folder;
    std::unique_ptr<PeerProcess> m_process;
    std::string m_accessKeyId;
    std::string m_secretKey;
};
