/*
 * Keeps the process-wide fault-injection rules, an optional trace file and a slow-start setting in
 * one lazily created state guarded by a mutex. Every entry point locks that mutex and reads the
 * environment once, on first use, so rules from the environment always come before rules added
 * through MfxFaultSet or MfxFaultSetFrom. SwFaultCheck counts the calls of each function name
 * against the rules and reports the status to inject. SwSlowStartMs and the trace functions read
 * the same state.
 */
#include "platform/mfx/mfx_fault.h"
#include "platform/mfx/sw/sw_fault.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// nSeen counts the matching calls. A one-shot rule fires when nSeen reaches nCall and is then
// removed; a bFromThenOn rule stays and keeps firing.
struct tagFaultRule {
    std::string strFunction;
    unsigned nCall;
    unsigned nSeen;
    mfxStatus sts;
    bool bFromThenOn; // every call from the nCall-th on
};

class CFaultState
{
public:
    std::mutex m_Mutex;
    std::vector<tagFaultRule> m_vecRules;
    FILE *m_pTrace = nullptr;
    bool m_bEnvRead = false;
    // Both stay 0 unless the setting parses, and 0 means no slow start.
    unsigned m_nSlowStartMs = 0;
    uint64_t m_nSlowStartUs = 0;

    // Needs m_Mutex held. The flag is set before any parsing, so the environment is read once even
    // when nothing in it parses.
    void ReadEnvironmentLocked()
    {
        if (m_bEnvRead)
            return;
        m_bEnvRead = true;
        if (const char *pszRules = std::getenv("KORVANE_MFX_FAULT"))
            ParseRulesLocked(pszRules);
        if (const char *pszTrace = std::getenv("KORVANE_MFX_TRACE"); pszTrace && *pszTrace)
            m_pTrace = std::fopen(pszTrace, "a");
        if (const char *pszSlow = std::getenv("KORVANE_MFX_SLOW_START"))
            ParseSlowStartLocked(pszSlow);
    }

    // "<ms>:<seconds>"; anything else leaves no slow start.
    void ParseSlowStartLocked(const char *pszSlow)
    {
        // For example, "200:30" gives a 200 ms wait during the first 30 s (30,000,000 us).
        // Trailing text, more than 60000 ms or more than 3600 s leaves both values 0.
        char *pszEnd = nullptr;
        const unsigned long nMs = std::strtoul(pszSlow, &pszEnd, 10);
        if (pszEnd == pszSlow || ':' != *pszEnd)
            return;
        const char *pszSeconds = pszEnd + 1;
        const unsigned long nSeconds = std::strtoul(pszSeconds, &pszEnd, 10);
        if (pszEnd == pszSeconds || '\0' != *pszEnd || nMs > 60000 || nSeconds > 3600)
            return;
        m_nSlowStartMs = static_cast<unsigned>(nMs);
        m_nSlowStartUs = static_cast<uint64_t>(nSeconds) * 1000000;
    }

    // "<function>:<n>[+]:<status>" items separated by ';' or ','.
    void ParseRulesLocked(const char *pszRules)
    {
        // For example, "Foo:3:-2" makes the third call of Foo return -2, and "Foo:2+:-2" makes
        // every call from the second on return it. Items with fewer than two colons or a count of
        // 0 or less are dropped. A status that is not a number parses as 0.
        std::string strAll(pszRules);
        size_t nStart = 0;
        while (nStart < strAll.size()) {
            size_t nEnd = strAll.find_first_of(";,", nStart);
            if (nEnd == std::string::npos)
                nEnd = strAll.size();
            std::string strItem = strAll.substr(nStart, nEnd - nStart);
            size_t nColon1 = strItem.find(':');
            size_t nColon2 = nColon1 == std::string::npos ? nColon1 : strItem.find(':', nColon1 + 1);
            if (nColon2 != std::string::npos) {
                char *pszEnd = nullptr;
                // pszEnd stops right after the digits, so '+' counts only when it follows them
                // directly.
                long nCall = std::strtol(strItem.c_str() + nColon1 + 1, &pszEnd, 10);
                long nSts = std::strtol(strItem.c_str() + nColon2 + 1, nullptr, 10);
                if (nCall > 0)
                    m_vecRules.push_back({strItem.substr(0, nColon1), static_cast<unsigned>(nCall), 0,
                                          static_cast<mfxStatus>(nSts), *pszEnd == '+'});
            }
            nStart = nEnd + 1;
        }
    }
};

CFaultState &State()
{
    // A function-local static is built on its first use, and C++11 makes that construction
    // thread-safe.
    static CFaultState s_State;
    return s_State;
}

// A null name or a count of 0 is ignored. The environment is read first, so its rules come first.
void AddRule(const char *pszFunction, unsigned nCall, mfxStatus sts, bool bFromThenOn)
{
    if (!pszFunction || nCall == 0)
        return;
    CFaultState &state = State();
    std::lock_guard<std::mutex> lock(state.m_Mutex);
    state.ReadEnvironmentLocked();
    state.m_vecRules.push_back({pszFunction, nCall, 0, sts, bFromThenOn});
}

} // namespace

void MfxFaultSet(const char *pszFunction, unsigned nCall, mfxStatus sts)
{
    AddRule(pszFunction, nCall, sts, false);
}

void MfxFaultSetFrom(const char *pszFunction, unsigned nCall, mfxStatus sts)
{
    AddRule(pszFunction, nCall, sts, true);
}

// Clears the environment's rules as well; they are not read again because the flag stays set.
void MfxFaultClear()
{
    CFaultState &state = State();
    std::lock_guard<std::mutex> lock(state.m_Mutex);
    state.ReadEnvironmentLocked();
    state.m_vecRules.clear();
}

// Closes any current file, including one opened from the environment; a null path turns the trace
// off.
void MfxTraceSetFile(const char *pszPath)
{
    CFaultState &state = State();
    std::lock_guard<std::mutex> lock(state.m_Mutex);
    state.ReadEnvironmentLocked();
    if (state.m_pTrace)
        std::fclose(state.m_pTrace);
    state.m_pTrace = pszPath ? std::fopen(pszPath, "a") : nullptr;
}

// Every rule for the function advances by one on each call; when several fire on the same call,
// the last one in vector order wins. For example, a from-then-on rule with nCall 3 sees 1, 2, then
// 3 and fires; after that min() holds nSeen at 3, so it keeps firing.
mfxStatus SwFaultCheck(const char *pszFunction)
{
    CFaultState &state = State();
    std::lock_guard<std::mutex> lock(state.m_Mutex);
    state.ReadEnvironmentLocked();
    mfxStatus sts = MFX_ERR_NONE;
    for (auto it = state.m_vecRules.begin(); it != state.m_vecRules.end();) {
        if (it->strFunction != pszFunction) {
            ++it;
        } else if (it->bFromThenOn) {
            it->nSeen = std::min(it->nSeen + 1, it->nCall);
            sts = it->nSeen == it->nCall ? it->sts : sts;
            ++it;
        } else if (++it->nSeen == it->nCall) {
            sts = it->sts;
            it = state.m_vecRules.erase(it);
        } else {
            ++it;
        }
    }
    return sts;
}

unsigned SwSlowStartMs(uint64_t nSinceFirstUs)
{
    CFaultState &state = State();
    std::lock_guard<std::mutex> lock(state.m_Mutex);
    state.ReadEnvironmentLocked();
    // For example, with a 30 s window a call at 29.9 s gets the wait and one at 30 s gets 0; with
    // no slow start the window is 0 and the result is always 0.
    return nSinceFirstUs < state.m_nSlowStartUs ? state.m_nSlowStartMs : 0;
}

bool SwTraceEnabled()
{
    CFaultState &state = State();
    std::lock_guard<std::mutex> lock(state.m_Mutex);
    state.ReadEnvironmentLocked();
    return state.m_pTrace != nullptr;
}

void SwTrace(const char *pszFunction, mfxStatus sts, const char *pszFormat, ...)
{
    CFaultState &state = State();
    std::lock_guard<std::mutex> lock(state.m_Mutex);
    state.ReadEnvironmentLocked();
    if (!state.m_pTrace)
        return;
    // vsnprintf truncates longer text to 511 characters plus the terminator.
    char szLine[512];
    va_list args;
    va_start(args, pszFormat);
    std::vsnprintf(szLine, sizeof(szLine), pszFormat, args);
    va_end(args);
    std::fprintf(state.m_pTrace, "%s %s sts=%d\n", pszFunction, szLine, static_cast<int>(sts));
    // Flushing after each line keeps the file complete if the process stops.
    std::fflush(state.m_pTrace);
}
