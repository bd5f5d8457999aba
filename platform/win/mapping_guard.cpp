#include "platform/win/mapping_guard.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <sys/mman.h>

namespace platform::kernel {
namespace {

// The handler reads the list without a lock (it may interrupt a thread that holds one), so the list is a fixed
// array of atomic slots. A slot is claimed by its base; its length is set after the claim and cleared before the
// slot is given up, so the handler never matches a slot with a length that is not its own.
struct SSlot {
    std::atomic<uintptr_t> nBase{0};
    std::atomic<size_t> nLen{0};
    std::atomic<bool> bLost{false};
};
constexpr size_t kSlots = 1024;
SSlot g_slots[kSlots];

struct sigaction g_previous;

SSlot* SlotOf(uintptr_t nAddr)
{
    for (SSlot& slot : g_slots) {
        const uintptr_t nBase = slot.nBase.load(std::memory_order_acquire);
        if (nBase != 0 && nAddr - nBase < slot.nLen.load(std::memory_order_acquire)) return &slot;
    }
    return nullptr;
}

// What the process would have done without this guard.
void PassOn(int nSig, siginfo_t* pInfo, void* pContext)
{
    if (g_previous.sa_flags & SA_SIGINFO) {
        if (g_previous.sa_sigaction) {
            g_previous.sa_sigaction(nSig, pInfo, pContext);
            return;
        }
    } else if (g_previous.sa_handler == SIG_IGN && pInfo->si_code <= 0) {
        return; // a SIGBUS sent by kill(); a fault cannot be ignored
    } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(nSig);
        return;
    }
    // The default action: it ends the process once this handler returns and the signal is unblocked.
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(nSig, &dfl, nullptr);
    raise(nSig);
}

void OnBusError(int nSig, siginfo_t* pInfo, void* pContext)
{
    SSlot* pSlot = pInfo->si_code == BUS_ADRERR ? SlotOf(reinterpret_cast<uintptr_t>(pInfo->si_addr)) : nullptr;
    if (pSlot) {
        void* pBase = reinterpret_cast<void*>(pSlot->nBase.load(std::memory_order_acquire));
        const size_t nLen = pSlot->nLen.load(std::memory_order_acquire);
        if (mmap(pBase, nLen, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
            pSlot->bLost.store(true, std::memory_order_release);
            return; // the access runs again, on zeros
        }
    }
    PassOn(nSig, pInfo, pContext);
}

void InstallHandler()
{
    struct sigaction sa = {};
    sa.sa_sigaction = &OnBusError;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGBUS, &sa, &g_previous);
}

} // namespace

bool GuardMapping(void* pBase, size_t nLen)
{
    static std::once_flag s_installed;
    std::call_once(s_installed, &InstallHandler);
    const uintptr_t nBase = reinterpret_cast<uintptr_t>(pBase);
    for (SSlot& slot : g_slots) {
        uintptr_t nFree = 0;
        if (!slot.nBase.compare_exchange_strong(nFree, nBase, std::memory_order_acq_rel)) continue;
        slot.bLost.store(false, std::memory_order_relaxed);
        slot.nLen.store(nLen, std::memory_order_release);
        return true;
    }
    return false;
}

void UnguardMapping(void* pBase)
{
    const uintptr_t nBase = reinterpret_cast<uintptr_t>(pBase);
    for (SSlot& slot : g_slots) {
        if (slot.nBase.load(std::memory_order_acquire) != nBase) continue;
        slot.nLen.store(0, std::memory_order_release);
        slot.nBase.store(0, std::memory_order_release);
        return;
    }
}

bool IsMappingIntact(const void* p)
{
    const SSlot* pSlot = SlotOf(reinterpret_cast<uintptr_t>(p));
    return !pSlot || !pSlot->bLost.load(std::memory_order_acquire);
}

} // namespace platform::kernel
