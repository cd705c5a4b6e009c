// Rules of the card multiplex's controls in the main window, kept apart from
// the widgets.
#pragma once

#include <QString>

// The output button's next state (a TS_PLAY_SPEED_BUTTON_STATE value) after
// one report of the sender: with a warning the two warning pictures take
// turns (ERROR2 after ERROR1, ERROR1 after anything else); without one the
// button shows HILIGHT while the output is enabled and DARK while it is not.
int NextTSPlaySpeedButtonState(int nCurrent, bool bWarn, bool bOutputEnable);

// The output-rate label while the sender reports: "Bitrate: 37.6/38Mbps" for
// a measured 37.6 and a configured 38.014705 Mbit/s.
QString TSOutputRateText(double dMeasuredMbps, double dConfiguredMbps);

// The label's text before the first report and after a stop.
QString TSOutputRateIdleText();

// The regulation marker's x for coefficient dCoeff over a bar whose left and
// right edges (inclusive) are nBarLeft and nBarRight: 1.35 puts the marker's
// right edge on the bar's, larger values move it left. False for a
// coefficient outside 1.35 <= d < 7, where the marker stays.
bool QPRegulationMarkerX(double dCoeff, int nBarLeft, int nBarRight, int nMarkerWidth, int *pnX);

// The global encode mode after the output is switched on or off: on, the
// quality-driven mode (1) becomes statistical multiplexing (2) unless a
// channel with an output uses H.265; off, 2 goes back to 1. Any other mode
// stays.
int EncodeModeForTSOutput(int nEncodeMode, bool bEnable, bool bH265);
