#pragma once

// The keys an object-store actor lists under a prefix (every page), sorted, so that a test can
// compare a listing with what it expects whatever order the peer answers in.
//
//     EXPECT_EQ(ListedKeys(rig, store, bucket, "fs"), (std::vector<std::string>{"fs/a", "fs/b"}));

#include "ObjectStore/Common/ObjectStore.h"
#include "Support/ObjectStore/Peers/AwaitingActor.h"

#include <algorithm>
#include <string>
#include <vector>

inline std::vector<std::string> ListedKeys(AwaitingRig& rig, const ActorRef& store,
                                           const std::string& bucket, const std::string& prefix)
{
    std::vector<std::string> keys;
    for (const auto& info : rig.Call(store, &ObjectStore::ListObjects, bucket, prefix,
                                     static_cast<ListObjectsContext*>(nullptr)))
    {
        keys.push_back(info.key);
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}
