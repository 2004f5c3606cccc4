#pragma once

// The conversion between a registration record and the rendezvous messages, shared by the proxy
// and whatever serves the other side.

#include "Rendezvous/RendezvousService/RegistrationInfo.h"

class FilespaceMsg;
class NodeMsg;
class RendezvousRegisterMsg;
class RendezvousResponseMsg;

// Every field of the node: the UUID as its 16 raw bytes, major and minor widened to 32 bits, both
// endpoint lists in order. The machine id travels in no message.
void WriteNode(const NodeInfo& node, NodeMsg& message);

// The provider only when it is not empty; every parameter.
void WriteFilespace(const FilespaceInfo& filespace, FilespaceMsg& message);

// The body of a REGISTER: the name, the node and the filespace part, which is always present.
void WriteRegistration(const std::string& name, const RegistrationInfo& registration,
                       RendezvousRegisterMsg& message);

// The registration that the message carries: empty unless `node` is given and its UUID is
// exactly 16 bytes long (the filespace part is then ignored too). Major and minor take the low
// byte of their fields; the machine id stays empty. Absent parts are passed as null.
RegistrationInfo ReadRegistration(const NodeMsg* node, const FilespaceMsg* filespace);

// ReadRegistration of the response's node and filespace parts, where present.
RegistrationInfo ReadRegistration(const RendezvousResponseMsg& response);
