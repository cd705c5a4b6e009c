// What the status overlay writes and where: the texts of a channel's tile
// and of the centre panel, the tile text's colour by the state of the
// channel's outputs, and the panel's rectangles.
#pragma once

#include "foundation/values.h"
#include "ui/url_list_text.h"

#include <QColor>
#include <QRect>
#include <QString>
#include <QVector>

// Pen colours of the overlay.
extern const QColor g_OverlayLightBlue; // "#64c8ff": loading text, "State: "
extern const QColor g_OverlayGrey;      // "#969595": the centre panel
extern const QColor g_OverlayWhite;     // "#ffffff": UDP/RTP or HTTP only
extern const QColor g_OverlayDarkGrey;  // "#505050": encoding stopped, no output

// The text block of a channel's tile: "Channel: n", the quality name, the bit
// rate in kbit/s, the frame rate and the codec, one per line (nChannel 0-based).
QString ChannelEncodeInfoText(int nChannel, const QString &strQuality, int nBitRateKbps, int nFrameRate,
                              CODEC_ID enuCodec);

// The colour of a channel's tile text: dark grey while encoding is stopped;
// with an RTMP output on, green while either RTMP entry of its send log
// reports success, else red; with only UDP/RTP or HTTP on, white, red when
// every one of them that is on reports a failure; dark grey with no output
// on. vecSendLog is the channel's send log in SEND_CLIENT_INDEX order.
QColor ChannelEncodeInfoColour(bool bEncodingStopped, const CHANNEL_SETTING_INFO &info,
                               const QVector<tagLogInfo> &vecSendLog);

// The bit rate a channel's tile shows: the encoder's, or 0 when every output
// that is on reports a failure (the channel encodes, but nothing leaves).
int ChannelShownBitRate(int nBitRateKbps, const CHANNEL_SETTING_INFO &info, const QVector<tagLogInfo> &vecSendLog);

// The invalid-input warning, in one line or, when that is too wide, in two.
extern const char *const g_pszInvalidInputText;
extern const char *const g_pszInvalidInputTwoLines;

// " <delay>ms", written after an address.
QString AudioDelayText(int nDelayMs);

// Centre panel rectangles (window coordinates, corners inclusive).
extern const QRect g_PanelStateRect;   // "State: "
extern const QRect g_PanelChannelRect; // "Channel n:"
extern const QRect g_PanelNameRect;    // programme name of the card multiplex
// Tops of the address rows: RTMP 1; RTMP 2 and HTTP (the same row); UDP/RTP.
const int PANEL_ROW_RTMP1 = 330;
const int PANEL_ROW_RTMP2_HTTP = 355;
const int PANEL_ROW_UDP = 380;
// The address (250 pixels) and its delay (70 pixels) of a row.
QRect PanelAddressRect(int nRowTop);
QRect PanelDelayRect(int nRowTop);
// Widths the texts are shortened to.
const int PANEL_ADDRESS_WIDTH = 250;
const int PANEL_NAME_WIDTH = 112;

// A tile's text block and its invalid-input warning, in the grid view (tile
// rectangle given) and in the single-channel view (window size given).
QRect TileTextRect(const QRect &tile);
QRect SingleViewTextRect(int nWindowWidth);
QRect TileWarningRect(const QRect &tile);
QRect SingleViewWarningRect(int nWindowWidth, int nWindowHeight);
