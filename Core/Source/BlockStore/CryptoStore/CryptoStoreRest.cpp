/*
 * Turns a GET for the encryption stage's counters into one question to the stage's actor and
 * writes the returned copy as a flat JSON object. Nothing is kept between requests, so each answer
 * shows the counters as they stood when the actor handled that question.
 */
#include "BlockStore/CryptoStore/CryptoStoreRest.h"

#include "Actors/ExternalQuery.h"
#include "BlockStore/CryptoStore/CryptoStoreControl.h"
#include "Rest/StatisticsReply.h"

#include <utility>

namespace BlockStore {

namespace CryptoStoreRestLocal {

constexpr int QueryPriority = 0;

} // namespace CryptoStoreRestLocal

CryptoStoreRest::CryptoStoreRest(ActorRef cryptoStore, std::chrono::milliseconds answerLimit)
    : cryptoStore(std::move(cryptoStore))
    , answerLimit(answerLimit)
{}

void CryptoStoreRest::HttpGet(const std::string& path, const HttpHeaders& headers,
                              const HttpParameters& parameters, std::istream* body,
                              std::ostream* reply)
{
    // The comparison is exact and comes first, so a request for another path never waits for the
    // actor.
    if (path != "perf")
    {
        DefaultHttpHandler(path, headers, parameters, body, reply);
        return;
    }
    const ActorRef target = cryptoStore;
    const CryptoPerformance counters =
        AwaitAnswerWithin(answerLimit, CryptoStoreRestLocal::QueryPriority, target,
                          &CryptoStoreControl::GetPerformance);
    // The document is started only once the answer is in: a time-out or an error of the actor
    // leaves `reply` unwritten.
    Poco::JSON::Object document = MakeStatisticsObject();
    document.set("totalBytesEncrypted", counters.totalBytesEncrypted);
    document.set("totalBytesDecrypted", counters.totalBytesDecrypted);
    document.set("totalDecryptFailures", counters.totalDecryptFailures);
    document.set("concurrentEncrypts", counters.concurrentEncrypts);
    document.set("concurrentDecrypts", counters.concurrentDecrypts);
    WriteStatisticsReply(document, reply);
}

} // namespace BlockStore
