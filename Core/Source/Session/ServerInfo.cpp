/*
 * Compares two node descriptions member by member, stopping at the first difference; equal UUIDs
 * with different versions, for instance, give false.
 */
#include "Session/ServerInfo.h"

bool IsSameNodeDescription(const NodeInfo& first, const NodeInfo& second)
{
    return first.nodeUuid == second.nodeUuid && first.nodeIndex == second.nodeIndex &&
           first.hostName == second.hostName && first.hashedMachineId == second.hashedMachineId &&
           first.dataEndpoints == second.dataEndpoints &&
           first.restEndpoints == second.restEndpoints && first.version == second.version;
}
