// The Core Audio steps the capture controls share: an endpoint by identifier, the kind of jack a capture
// endpoint's topology ends in, and the boost stage of its capture chain.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/coreaudio/coreaudio.h"

// The endpoint with this identifier: S_OK, or the failing call's result.
HRESULT OpenEndpoint(const std::u16string& id, platform::ComPtr<IMMDevice>* pDevice);
// The subtype of the part connector 0 of the endpoint's topology is connected to: 0, or -1.
int32_t EndpointJackSubType(IMMDevice* pDevice, GUID* pSubType);
// The position in ids of the first endpoint whose jack has the subtype: 0, or -1 when none.
int32_t FindEndpointBySubType(int32_t* pnPos, const std::vector<std::u16string>& ids, const GUID& subType);
// Whether an active capture endpoint has a jack of the subtype.
bool AnyCaptureEndpointWithJack(const GUID& subType);

// The boost stage of an endpoint's capture chain: an automatic-gain part when there is one (pbAgc true), else
// the last volume stage whose range starts at 0 dB or more, provided the chain has at least two volume stages.
// 0, or -1 when there is none or a step fails.
int32_t FindBoostPart(const std::u16string& endpointId, platform::ComPtr<IPart>* pPart, bool* pbAgc);
// The level a boost stage is set to when on: the step multiple nearest +20 dB (a step that is not positive
// or not finite: +20 dB), clamped to the stage's range.
float BoostOnLevel(float fMinDb, float fMaxDb, float fStepDb);
