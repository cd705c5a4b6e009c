// One reference on the global and on the channel settings store, held from
// construction to destruction. While it is held neither store is rebuilt on a
// use: every reader gets the records loaded once (and edited through the
// stores' saves since) instead of parsing the settings files again.
#pragma once

class CSettingsStoresHold
{
public:
    CSettingsStoresHold();
    ~CSettingsStoresHold();
    CSettingsStoresHold(const CSettingsStoresHold &) = delete;
    CSettingsStoresHold &operator=(const CSettingsStoresHold &) = delete;

private:
    bool m_bGlobal;
    bool m_bChannel;
};
