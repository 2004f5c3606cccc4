/*
 * Runs moto_server as a child process and manages access keys on it through short Python programs.
 * The constructor starts the server, has the first program create a user and its key, and checks
 * that a signed listing gets past the signature check; later IAM calls are signed with that first
 * key. Results come back as printed text, in which marker words such as KEYS introduce the values.
 * Find looks for a program that runs, and Shared keeps one instance for the whole process.
 */
#include "Support/ObjectStore/Peers/MotoPeer.h"

#include "Support/Peers/ScriptWorker.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace MotoPeerLocal {

// Creating the user, its key and its policy are the three requests moto takes unauthenticated.
const char* const unauthenticatedActions = "3";

// Must be the first program to reach a fresh server, since its three IAM calls use up the
// unauthenticated allowance. Everything after them, the probe included, is signed with the new
// key. It prints a KEYS line and a PROBE line for the constructor to parse.
const char* const makeKeys = R"(import sys, json, boto3
iam = boto3.client("iam", endpoint_url=sys.argv[1], region_name="us-east-1",
                   aws_access_key_id="unauthenticated", aws_secret_access_key="unauthenticated")
iam.create_user(UserName="zeltorane-tests")
key = iam.create_access_key(UserName="zeltorane-tests")["AccessKey"]
iam.put_user_policy(UserName="zeltorane-tests", PolicyName="everything",
                    PolicyDocument=json.dumps({"Version": "2012-10-17", "Statement": [
                        {"Effect": "Allow", "Action": "*", "Resource": "*"}]}))
print("KEYS", key["AccessKeyId"], key["SecretAccessKey"])
# moto must check a query holding "/" as S3 does (moto_signing/sitecustomize.py): a listing of a
# bucket that does not exist then fails on the bucket, not on the signature.
from botocore.exceptions import ClientError
s3 = boto3.client("s3", endpoint_url=sys.argv[1], region_name="us-east-1",
                  aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"])
try:
    s3.list_objects_v2(Bucket="zeltorane-signing-probe", Prefix="probe/")
    print("PROBE listed a bucket that was never made")
except ClientError as error:
    print("PROBE", error.response.get("Error", {}).get("Code"))
)";

// Put in front of createKey and deleteKey. The first three arguments are always URL, key id and
// secret, so the scripts find their own from args[0] on.
const char* const iamPrologue = R"(import sys, json, boto3
iam = boto3.client("iam", endpoint_url=sys.argv[1], region_name="us-east-1",
                   aws_access_key_id=sys.argv[2], aws_secret_access_key=sys.argv[3])
args = sys.argv[4:]
)";

// The user and its policy are made only when missing, so a second call for the same user just adds
// another key.
const char* const createKey = R"(
users = [u["UserName"] for u in iam.list_users()["Users"]]
if args[0] not in users:
    iam.create_user(UserName=args[0])
    iam.put_user_policy(UserName=args[0], PolicyName="everything",
                        PolicyDocument=json.dumps({"Version": "2012-10-17", "Statement": [
                            {"Effect": "Allow", "Action": "*", "Resource": "*"}]}))
key = iam.create_access_key(UserName=args[0])["AccessKey"]
print("KEYS", key["AccessKeyId"], key["SecretAccessKey"])
)";

const char* const deleteKey = R"(
iam.delete_access_key(UserName=args[0], AccessKeyId=args[1])
print("DELETED")
)";

// A program that runs: a pyenv shim exists for every version's programs, and answers only when
// the version in use has moto installed.
bool IsProgram(const std::filesystem::path& path)
{
    // The cheap check comes first, so that no process is started for the many folders without the
    // program.
    if (path.empty() || ::access(path.c_str(), X_OK) != 0)
    {
        return false;
    }
    const ScratchFolder folder;
    return RunProgram({path.string(), "--help"}, folder.Path() / "help") == 0;
}

} // namespace MotoPeerLocal

MotoPeer::MotoPeer(const std::filesystem::path& program)
{
    // Python imports sitecustomize from its module path at startup; this folder goes first so that
    // its copy is found before any other.
    std::string searchPath =
        (RepositoryRoot() / "Core" / "Tests" / "Support" / "ObjectStore" / "Peers" / "moto_signing")
            .string();
    // The caller's own entries are kept behind it. An empty variable counts as unset, so no bare
    // ":" is appended.
    if (const char* path = std::getenv("PYTHONPATH"); path != nullptr && *path != '\0')
    {
        searchPath += std::string(":") + path;
    }
    m_process = std::make_unique<PeerProcess>(
        "moto_server",
        [program, searchPath](std::uint16_t port) {
            // env sets both variables for the child alone and leaves the test process's
            // environment as it is.
            return std::vector<std::string>{"/usr/bin/env",
                                            std::string("INITIAL_NO_AUTH_ACTION_COUNT=") +
                                                MotoPeerLocal::unauthenticatedActions,
                                            "PYTHONPATH=" + searchPath,
                                            program.string(),
                                            "-H",
                                            "127.0.0.1",
                                            "-p",
                                            std::to_string(port)};
        },
        m_folder.Path() / "moto.log");
    m_process->Start(60000);

    std::string text;
    const int status = RunPythonProgram(MotoPeerLocal::makeKeys, {Url()}, text);
    std::istringstream lines(text);
    std::string probe;
    // Reads word by word, so other output around the markers is passed over. "KEYS id secret"
    // fills the two members.
    for (std::string word; lines >> word;)
    {
        if (word == "KEYS")
        {
            lines >> m_accessKeyId >> m_secretKey;
        }
        else if (word == "PROBE")
        {
            // Takes the rest of the line, as the probe's text may hold spaces.
            std::getline(lines >> std::ws, probe);
        }
    }
    // The empty-secret check also catches a program that ended with status 0 but printed no KEYS
    // line.
    if (status != 0 || m_secretKey.empty())
    {
        throw PeerStartException("moto_server gave no keys (is python3-boto3 installed? "
                                 "scripts/install-deps.sh installs it): " +
                                 text);
    }
    // NoSuchBucket is the good outcome: the signature was accepted and only the bucket lookup
    // failed. Any other code, a listing that succeeded or a missing PROBE line stops the start
    // here, before tests fail on signatures for no visible reason.
    if (probe != "NoSuchBucket")
    {
        throw PeerStartException("moto_server refused a listing under a prefix with \"/\" (" +
                                 probe +
                                 "): its signature check was not mended by "
                                 "Peers/moto_signing/sitecustomize.py");
    }
}

std::string MotoPeer::RunIam(const std::string& script,
                             const std::vector<std::string>& arguments) const
{
    // This order has to match the sys.argv positions that iamPrologue reads.
    std::vector<std::string> argv{Url(), m_accessKeyId, m_secretKey};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string text;
    if (RunPythonProgram(std::string(MotoPeerLocal::iamPrologue) + script, argv, text) != 0)
    {
        throw std::runtime_error("moto_server's IAM refused: " + text);
    }
    return text;
}

MotoPeer::Keys MotoPeer::CreateAccessKey(const std::string& user) const
{
    // RunIam already throws on a failed program; the check below covers one that succeeded without
    // printing a key.
    std::istringstream words(RunIam(MotoPeerLocal::createKey, {user}));
    Keys keys;
    for (std::string word; words >> word;)
    {
        if (word == "KEYS")
        {
            words >> keys.accessKeyId >> keys.secretKey;
        }
    }
    if (keys.secretKey.empty())
    {
        throw std::runtime_error("moto_server's IAM made no key for " + user);
    }
    return keys;
}

void MotoPeer::DeleteAccessKey(const std::string& user, const std::string& accessKeyId) const
{
    // The printed text is not needed: a refusal surfaces as the exception from RunIam.
    RunIam(MotoPeerLocal::deleteKey, {user, accessKeyId});
}

std::string MotoPeer::Endpoint() const
{
    return "127.0.0.1:" + std::to_string(Port());
}

std::string MotoPeer::Url() const
{
    return "http://" + Endpoint();
}

std::optional<std::filesystem::path> MotoPeer::Find()
{
    // A set variable decides alone: if its program does not run, the result is empty and neither
    // PATH nor pyenv is tried.
    if (const char* program = std::getenv("ZT_MOTO_SERVER"); program != nullptr && *program != '\0')
    {
        return MotoPeerLocal::IsProgram(program) ? std::optional<std::filesystem::path>(program)
                                                 : std::nullopt;
    }
    if (const char* path = std::getenv("PATH"); path != nullptr)
    {
        std::istringstream folders(path);
        for (std::string folder; std::getline(folders, folder, ':');)
        {
            const auto candidate = std::filesystem::path(folder) / "moto_server";
            if (MotoPeerLocal::IsProgram(candidate))
            {
                return candidate;
            }
        }
    }
    // Last resort, for a pyenv whose shims folder is not on PATH.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    {
        const auto shim = std::filesystem::path(home) / ".pyenv" / "shims" / "moto_server";
        if (MotoPeerLocal::IsProgram(shim))
        {
            return shim;
        }
    }
    return std::nullopt;
}

MotoPeer* MotoPeer::Shared()
{
    // Initialised once, even when several threads call at the same time. A missing program is
    // remembered as null, so the search is not repeated; if the constructor throws, the exception
    // reaches the caller and the next call tries again. The static keeps ownership, so callers
    // must not delete the pointer.
    static const std::unique_ptr<MotoPeer> peer = [] {
        const auto program = Find();
        return program ? std::make_unique<MotoPeer>(*program) : nullptr;
    }();
    return peer.get();
}

std::string MotoPeer::NotFoundMessage()
{
    return "moto_server not found (set ZT_MOTO_SERVER, put it on PATH or install Python's moto "
           "with its server): the S3 cases against moto_server are skipped";
}
