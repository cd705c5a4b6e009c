// Field labels of the settings menu. The style paints them into the menu's
// frame and places each field right after its label, so both read the same
// texts.
#pragma once

inline constexpr char g_strChannel[] = "Channel:";
inline constexpr char g_strQuality[] = "Quality:";
inline constexpr char g_strCodec[] = "Codec:";
inline constexpr char g_strRTMPEnable[] = "RTMP Enable";
inline constexpr char g_strRTMPUrl[] = "rtmp://";
inline constexpr char g_strHTTPEnable[] = "HTTP Enable";
inline constexpr char g_strHTTPUrl[] = "http://";
inline constexpr char g_strIP[] = "IP:";
inline constexpr char g_strName[] = "Name:";
inline constexpr char g_strAudioDelay[] = "Audio Delay (ms):";
inline constexpr char g_strUDPRTPEnable[] = "UDP/RTP Enable";
inline constexpr char g_strPort[] = "Port:";
inline constexpr char g_strInput[] = "Input:";
inline constexpr char g_strOutput[] = "Output:";
inline constexpr char g_str1080I5060[] = "1080I50/60";
inline constexpr char g_str720P5060[] = "720P50/60";
inline constexpr char g_str5060[] = "50/60";
inline constexpr char g_str2530[] = "25/30";
inline constexpr char g_strAddLogoEnable[] = "Add Logo Enable";
inline constexpr char g_strErasureAreaEnable[] = "Erasure Area Enable";
inline constexpr char g_strX[] = "X:";
inline constexpr char g_strY[] = "Y:";
inline constexpr char g_strW[] = "W:";
inline constexpr char g_strH[] = "H:";
