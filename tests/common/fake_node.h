// A scriptable graph node for tests: it records every call, answers types, modes and buffer requirements from
// tables, returns scripted ProcessOutput results, and can act as a push source or a pulling renderer around a
// node under test.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "comp/libKXEng/graph/parser_base.h"

namespace testkit {

// Calls of several fake nodes in the order they happened, as "<node>.<operation>" texts.
class CCallJournal {
public:
    void Add(const std::string& strEntry);
    std::vector<std::string> Entries() const;
    // The names of the nodes that received strOp, in call order: Callers("StartParser") = {"R", "M", "S"}.
    std::vector<std::string> Callers(const std::string& strOp) const;
    void Clear();

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_entries;
};

// A stream type the fake offers: PCM when nSubType is 0x1001 (then rate, channels, bits and duration count).
struct FakeType {
    int32_t nMajor = STRM_MAJOR_AUDIO;
    int32_t nSubType = STRM_SUBTYPE_PCM;
    int32_t nRate = 48000;
    int32_t nChannels = 2;
    int32_t nBits = 16;
    int32_t nDuration = STRM_FRAME_DURATION;

    static FakeType Pcm(int32_t nRate, int32_t nChannels)
    {
        return FakeType{STRM_MAJOR_AUDIO, STRM_SUBTYPE_PCM, nRate, nChannels, 16, STRM_FRAME_DURATION};
    }
    static FakeType Audio(int32_t nSubType)
    {
        return FakeType{STRM_MAJOR_AUDIO, nSubType, 48000, 2, 16, STRM_FRAME_DURATION};
    }
    // A new record with one reference (null without memory).
    CParStrmType* Create() const;
};

// The script of one side of a fake node; every pin of that side follows it.
struct FakeSide {
    std::vector<FakeType> types{FakeType{}}; // offered by GetInputType / GetOutputType, in index order
    std::vector<int32_t> acceptedSubTypes;   // taken by SetInputType / SetOutputType; empty: every type
    std::vector<int32_t> modeOffers{LINK_MODE_PUSH}; // EnumInputMode / EnumOutputMode, in index order
    std::vector<int32_t> acceptedModes{LINK_MODE_PUSH}; // SetInputMode / SetOutputMode (mode 0 always)
    BufferReq req{1, 1024, 0};
    int32_t nReqResult = 0;
};

// What the fake recorded of a buffer it took as input or filled by a pull.
struct FakeBufInfo {
    int32_t nPin = -1;
    int32_t nLength = 0;
    uint32_t nFlags = 0;
    int64_t nSeq = 0;
    int64_t nTimestamp = 0;
    int32_t nUserLo = 0;
    int32_t nUserHi = 0;
    int32_t nSubType = 0; // of the attached stream type, 0 without
    std::vector<uint8_t> data;
};

class CFakeNode : public CParserBase {
public:
    // nFlags is what GetParserFlags answers (PARSER_FLAG_*). Without a journal the node keeps its own.
    CFakeNode(const std::string& strName, int32_t nInputs, int32_t nOutputs, uint32_t nFlags = 0,
              CCallJournal* pJournal = nullptr);
    ~CFakeNode() override;

    // Script. Set it before linking or starting; it is read under the node's own lock.
    FakeSide in;
    FakeSide out;
    // ProcessOutput answers these in order, then nOutputDefault. A 0 fills the buffer: nOutputBytes bytes of
    // nFillByte (the whole buffer for -1), sequence value = the node's output count, nOutputFlags added.
    std::deque<int32_t> outputScript;
    int32_t nOutputDefault = RES_NO_MORE_ITEMS;
    int32_t nOutputBytes = -1;
    uint8_t nFillByte = 0;
    uint32_t nOutputFlags = 0;
    // Replace the default ProcessInput / ProcessOutput when set (called without the node's lock).
    std::function<int32_t(int32_t nPin, CDatBuf* pBuf)> fnProcessInput;
    std::function<int32_t(int32_t nPin, CDatBuf* pBuf)> fnProcessOutput;
    // Results of the six start and stop operations by name ("StartParser", "BeforeStopParser", ...); 0 else.
    std::map<std::string, int32_t> hookResults;
    // Answered by OnEvent when set; otherwise the event goes on upstream (the node base's behaviour).
    bool bAnswerEvents = false;
    int32_t nEventResult = 0;
    int32_t nPropertyResult = 0;

    // Acting as a neighbour of a node under test.
    // A fresh output buffer with the given attributes handed down output nPin, as a push source's thread
    // would: the delivery's result, or the buffer request's failure.
    int32_t Push(int32_t nPin, uint32_t nFlags = 0, int64_t nSeq = 0, int32_t nBytes = -1);
    // A pull request with the given flags on input nPin, as a render thread would; *pInfo (may be null)
    // receives what came back. The pull's result, or the buffer request's failure.
    int32_t Pull(int32_t nPin, uint32_t nFlags = 0, FakeBufInfo* pInfo = nullptr);

    // What the node saw.
    std::vector<std::string> Calls() const { return m_pJournal->Entries(); }
    std::vector<FakeBufInfo> Received() const;
    // The properties that reached SetProperty, as "name=0", "name=1" or "name=short".
    std::vector<std::string> Properties() const;
    // The type last set on a pin (null when reset or never set); the mode last set.
    const CParStrmType* InputType(int32_t nPin) const;
    const CParStrmType* OutputType(int32_t nPin) const;
    int32_t InputMode(int32_t nPin) const;
    int32_t OutputMode(int32_t nPin) const;

    // CParser.
    int32_t SetProperty(const SP_ENG_PROPERTY* pProp) override;
    int32_t GetInputCount(int32_t* pnCount) override;
    int32_t GetOutputCount(int32_t* pnCount) override;
    int32_t GetInputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType) override;
    int32_t SetInputType(int32_t nPin, const CParStrmType* pType) override;
    int32_t GetOutputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType) override;
    int32_t SetOutputType(int32_t nPin, const CParStrmType* pType) override;
    int32_t EnumInputMode(int32_t nPin, int32_t nIndex, int32_t* pnMode) override;
    int32_t SetInputMode(int32_t nPin, int32_t nMode) override;
    int32_t EnumOutputMode(int32_t nPin, int32_t nIndex, int32_t* pnMode) override;
    int32_t SetOutputMode(int32_t nPin, int32_t nMode) override;
    int32_t ProcessInput(int32_t nPin, CDatBuf* pBuf) override;
    int32_t ProcessOutput(int32_t nPin, CDatBuf* pBuf) override;
    int32_t GetInputBufferReq(int32_t nPin, BufferReq* pReq) override;
    int32_t GetOutputBufferReq(int32_t nPin, BufferReq* pReq) override;
    int32_t StartParser() override;
    int32_t StopParser() override;
    int32_t BeforeStartParser() override;
    int32_t AfterStopParser() override;
    int32_t AfterStartParser() override;
    int32_t BeforeStopParser() override;
    uint32_t GetParserFlags() const override { return m_nFlags; }
    int32_t OnEvent(int32_t nOutPin, int32_t nValue1, int32_t nValue2, int32_t nValue3) override;

private:
    struct PinState {
        CParStrmType* pType = nullptr; // owned copy
        int32_t nMode = LINK_MODE_NONE;
    };

    void Record(const std::string& strOp);
    int32_t Hook(const char* pszOp);
    bool ValidPin(const std::vector<PinState>& pins, int32_t nPin) const;
    int32_t OfferType(const FakeSide& side, const std::vector<PinState>& pins, int32_t nPin, int32_t nIndex,
                      CParStrmType** ppType);
    int32_t TakeType(const FakeSide& side, std::vector<PinState>* pPins, int32_t nPin, const CParStrmType* pType,
                     const char* pszOp);
    int32_t OfferMode(const FakeSide& side, const std::vector<PinState>& pins, int32_t nPin, int32_t nIndex,
                      int32_t* pnMode);
    int32_t TakeMode(const FakeSide& side, std::vector<PinState>* pPins, int32_t nPin, int32_t nMode,
                     const char* pszOp);
    int32_t AnswerReq(const FakeSide& side, const std::vector<PinState>& pins, int32_t nPin, BufferReq* pReq);
    static FakeBufInfo Describe(int32_t nPin, const CDatBuf* pBuf);

    std::string m_strName;
    uint32_t m_nFlags;
    CCallJournal m_ownJournal;
    CCallJournal* m_pJournal;
    mutable std::mutex m_mutex;
    std::vector<PinState> m_inPins;
    std::vector<PinState> m_outPins;
    std::vector<FakeBufInfo> m_received;
    std::vector<std::string> m_properties;
    int64_t m_nOutputs = 0;
};

} // namespace testkit
