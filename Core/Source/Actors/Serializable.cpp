/*
 * Content is required here: a message without any is refused too.
 */
#include "Actors/Serializable.h"

#include <google/protobuf/message_lite.h>

bool Serializable::AcceptParsedContent()
{
    const google::protobuf::MessageLite* proto = GetProtoContent();
    return proto != nullptr && proto->IsInitialized();
}
