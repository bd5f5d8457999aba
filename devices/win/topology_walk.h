// Walks of a Core Audio device topology, upstream from an endpoint's connector: to the first part of a kind, and
// along one branch to its end. Every walk is bounded, so a topology with a cycle ends the walk as a failure.
#pragma once

#include <cstdint>

#include "platform/coreaudio/coreaudio.h"

namespace topowalk {

// The most parts one walk visits.
constexpr int kMaxSteps = 256;

// The part upstream of pPart: its first incoming part. S_OK, or the failing call's result (E_NOTFOUND at the
// start of a chain).
HRESULT FirstIncoming(IPart* pPart, platform::ComPtr<IPart>* pNext);
// The part on the other side of a connector part.
HRESULT CrossConnector(IPart* pConnector, platform::ComPtr<IPart>* pOther);
// The part connector 0 of the endpoint's topology is joined to.
HRESULT EndpointEntry(IMMDevice* pDevice, platform::ComPtr<IPart>* pPart);

// From the endpoint upstream, crossing connectors, to the first subunit of the subtype: 0 with the part, or -1.
int32_t FindUpstreamSubunit(IMMDevice* pDevice, const GUID& subType, platform::ComPtr<IPart>* pPart);

// One branch followed upstream through first incoming parts to its end: the last part of subtype markType met
// (empty when none) and whether a part of subtype seenType was met. False when the branch does not end.
bool WalkBranch(IPart* pStart, const GUID& markType, const GUID& seenType, platform::ComPtr<IPart>* pLastMark,
                bool* pbSeen);

// The endpoint enumerator: S_OK, or CoCreateInstance's result.
HRESULT CreateEnumerator(platform::ComPtr<IMMDeviceEnumerator>* pEnumerator);

} // namespace topowalk
