#pragma once

// An observer of a metadata store's remote updates that keeps every transaction it is told of,
// whole and in arrival order, in `received`. While `failing` is set it throws
// InternalErrorException "observer failed" after keeping the transaction. Not synchronised: read
// it between runs of a TestActorSystem or from inside the actor (ActorsTest::RunInActor).
// UpdateTexts writes what it kept as text, for stores whose keys and values are one text each.

#include "Actors/CallableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Tuple/ConstTuple.h"
#include "MetaStore/Common/MetaStoreObserver.h"

#include <string>
#include <utility>
#include <vector>

class RecordingMetaStoreObserver : public CallableActor<MetaStoreObserver>
{
public:
    void OnRemoteUpdates(MetaStoreTransaction transaction) override
    {
        received.push_back(std::move(transaction));
        if (failing)
        {
            THROW_EXCEPTION(InternalErrorException("observer failed"));
        }
    }

    std::vector<MetaStoreTransaction> received;
    bool failing = false;
};

// One list a transaction, one text an update: "<kind>:<key>", then "<" and the old value when
// the update carries one, each the text of the tuple's first element.
inline std::vector<std::vector<std::string>>
UpdateTexts(const std::vector<MetaStoreTransaction>& transactions)
{
    std::vector<std::vector<std::string>> texts;
    for (const MetaStoreTransaction& transaction : transactions)
    {
        std::vector<std::string>& updates = texts.emplace_back();
        for (const auto& update : transaction)
        {
            std::string text =
                std::to_string(update->kind) + ":" + ConstTuple(update->key).Get(0).TextAsString();
            if (update->previousValue)
            {
                text += "<" + ConstTuple(*update->previousValue).Get(0).TextAsString();
            }
            updates.push_back(std::move(text));
        }
    }
    return texts;
}
