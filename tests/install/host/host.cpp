// A tiny host built against the installed engine: it installs a log callback, runs a block through the host
// queue, creates and destroys an engine and exits 0 only when every call answered as documented.
#include <zavo_engine.h>
#include <zavo_kx.h>
#include <zavo_queue.h>
#include <zavo_engine_types.h>
#include <zavo_result.h>

#include <cstdio>

namespace {
void OnLog(const char16_t*) {}
}  // namespace

int main()
{
    if (ZAVO_SetLogFunc(OnLog) != RES_OK) return 1;
    CZAVO_Queue* pQueue = ZAVO_CreateQueue();
    if (pQueue == nullptr || pQueue->Init(64) != RES_OK) return 2;
    CDatBuf* pBuf = pQueue->Alloc();
    if (pBuf == nullptr || pQueue->SetLength(pBuf, 4) != RES_OK || pQueue->Push(pBuf) != RES_OK) return 3;
    pQueue->Release(pBuf);
    CDatBuf* pOut = pQueue->Pop();
    uint8_t* pData = nullptr;
    int32_t nLen = 0;
    if (pOut != pBuf || pQueue->GetData(pOut, &pData, &nLen) != RES_OK || nLen != 4) return 4;
    pQueue->Release(pOut);
    if (ZAVO_DestroyQueue(pQueue) != RES_OK) return 5;
    // An engine is made and destroyed without a graph ever running.
    CSpeechEngine* pEngine = ZAVO_CreateEngine();
    if (pEngine == nullptr) return 6;
    CSpeakerControl* pSpk = nullptr;
    if (pEngine->GetSpeakerControl(&pSpk) != RES_OK || pSpk == nullptr || pEngine->GetMicState() != 3) return 7;
    if (ZAVO_DestroyEngine(pEngine) != 0 || ZAVO_DestroyEngine(nullptr) != 0) return 8;
    if (ZAVO_SetLogFunc(nullptr) != RES_OK) return 9;
    std::puts("host ok");
    return 0;
}
