// The receiving ends of the timing benchmark's runs, one per output kind:
// the settings that switch the output on, what runs before and after the
// channels (receivers, the multiplex sender on the card's ASI output, the
// HTTP server, nginx), and the analysis of what arrived.
#pragma once

#include "timing_run.h"

#include <memory>
#include <string>
#include <vector>

class CBenchChannels;
class CBenchStation;

class CTimingOutput
{
public:
    virtual ~CTimingOutput() = default;

    // The channels the run starts (channel numbers 1 to n).
    virtual int GetChannelCount() const { return 1; }
    // Switches the output on in channel nChannelNum's settings.
    virtual void SetOutputs(int nChannelNum, CHANNEL_SETTING_INFO &info) = 0;
    virtual void SetGlobal(GLOBAL_SETTING_INFO &info) { (void)info; }
    // Before the channels start; false with a reason.
    virtual bool Start(CBenchStation &station, std::string *pstrError) = 0;
    // Once they run.
    virtual bool Attach(CBenchChannels &channels, std::string *pstrError)
    {
        (void)channels;
        (void)pstrError;
        return true;
    }
    // After the channels stopped: ends the receiving and reads what arrived.
    virtual void Finish(CBenchStation &station, TIMING_RESULT *pResult) = 0;
    // A mixed run's outputs other than its own result; none by default.
    virtual std::vector<TIMING_PART> TakeParts() { return {}; }
};

std::unique_ptr<CTimingOutput> CreateTimingOutput(const TIMING_RUN &run);
