/*
 * Takes one reference on each settings store at construction; at destruction gives back only those
 * whose NewInstance returned an instance, channel before global, the reverse of taking them.
 */
#include "app/settings_stores_hold.h"

#include "foundation/parse_channel_setting_config.h"
#include "foundation/parse_global_setting_config.h"

CSettingsStoresHold::CSettingsStoresHold()
    : m_bGlobal(nullptr != CParseGlobalSettingConfig::NewInstance())
    , m_bChannel(nullptr != CParseChannelSettingConfig::NewInstance())
{
}

CSettingsStoresHold::~CSettingsStoresHold()
{
    if (m_bChannel)
        CParseChannelSettingConfig::DestoryInstance();
    if (m_bGlobal)
        CParseGlobalSettingConfig::DestoryInstance();
}
