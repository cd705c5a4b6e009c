// A hot path's own copy of a settings record. The per-picture and per-sample
// paths read this copy instead of the store, so that no file is parsed and no
// store lock is shared between the channels there; the store is read again
// only when its change count moved (a save, or the store built anew from its
// file), or when the owner asks for a fresh read at a start.
#pragma once

#include <cstdint>
#include <mutex>

template <typename RECORD>
class CSettingsKept
{
  public:
    // Copies the kept record into pRecord. The store is read first through
    // fnRead(RECORD *, uint64_t *pnChangeCount) when bFresh, when nothing is
    // kept yet or when nChangeCount (the store's count now) differs from the
    // count of the kept read. False, with pRecord untouched and nothing kept,
    // when the store cannot be read.
    template <typename READ>
    bool Get(RECORD *pRecord, uint64_t nChangeCount, READ fnRead, bool bFresh = false)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (bFresh || !m_bKept || nChangeCount != m_nChangeCount) {
            m_bKept = fnRead(&m_Record, &m_nChangeCount);
            if (!m_bKept)
                return false;
        }
        *pRecord = m_Record;
        return true;
    }

  private:
    std::mutex m_Mutex;
    bool m_bKept = false;
    uint64_t m_nChangeCount = 0;
    RECORD m_Record;
};
