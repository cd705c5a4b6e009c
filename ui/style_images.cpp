/*
 * Holds the path of every picture the style paints with, and the tables that map widget
 * identifiers to them: push-button pictures by default flag, the output button's pictures by
 * state, and the lists of line edits and drop-downs that get the styled look. Lookups are linear
 * searches over fixed arrays, so adding an identifier only needs a new row. Pictures are read from
 * disk on each call with no cache, and StyleImagePaths gathers every path once, without repeats.
 */
#include "ui/style_images.h"

#include "foundation/values.h"
#include "ui/widget_style_id.h"

#include <algorithm>
#include <iterator>

const char g_szTextBackgroundImage[] = "img/text_bg.png";
const char g_szPinFinishedImage[] = "img/cursor_last.png";
const char g_szDropDownArrowImage[] = "img/arrow_dark.png";
const char g_szInformationImage[] = "img/information.png";
const char g_szCheckImage[] = "img/check_hilight.png";
const char g_szScrollBarGrooveImage[] = "img/scroll_bar_bg.png";
const char g_szScrollBarUpImage[] = "img/scroll_bar_arrow_top_hilight.png";
const char g_szScrollBarDownImage[] = "img/scroll_bar_arrow_bottom_hilight.png";
const char g_szScrollBarTopImage[] = "img/scroll_bar_top.png";
const char g_szScrollBarMidImage[] = "img/scroll_bar_mid.png";
const char g_szScrollBarBottomImage[] = "img/scroll_bar_bottom.png";

namespace {

const char s_szCheckDark[] = "img/check_dark.png";
const char s_szSaveHilight[] = "img/save_hilight.png";
const char s_szSaveDark[] = "img/save_dark.png";
const char s_szCancelHilight[] = "img/cancel_hilight.png";
const char s_szCancelDark[] = "img/cancel_dark.png";

// One row per button identifier; pszDefault is shown when the default flag is set. Rows marked
// true are scaled smoothly to the button's size, and the others are drawn into its rectangle as
// loaded.
const STYLE_BUTTON_IMAGE s_aButtonImages[] = {
    {IDW_START_BUTTON, "img/start_hilight.png", "img/start_dark.png", false},
    {IDW_STOP_BUTTON, "img/stop_hilight.png", "img/stop_dark.png", false},
    {IDW_URL_BUTTON, "img/btn_url.png", "img/btn_url.png", true},
    {IDW_INFO_BUTTON, g_szInformationImage, g_szInformationImage, true},
    {IDW_AUTOSTART_BUTTON, "img/check_hilight_big.png", "img/check_dark_big.png", false},
    {IDW_RTMP_ENABLE_BUTTON1, g_szCheckImage, s_szCheckDark, false},
    {IDW_UDP_OR_RTP_ENABLE_BUTTON, g_szCheckImage, s_szCheckDark, false},
    {IDW_ADD_LOGO_ENABLE_BUTTON, g_szCheckImage, s_szCheckDark, false},
    {IDW_OUTPUT_50_60_BUTTON, g_szCheckImage, s_szCheckDark, false},
    {IDW_OUTPUT_25_30_BUTTON, g_szCheckImage, s_szCheckDark, false},
    {IDW_HTTP_ENABLE, g_szCheckImage, s_szCheckDark, false},
    {IDW_TS_OUTPUT_ENABLE_BUTTON, g_szCheckImage, s_szCheckDark, false},
    {IDW_ERASURE_AREA_ENABLE_BUTTON, g_szCheckImage, s_szCheckDark, false},
    {IDW_SAVE_BUTTON, s_szSaveHilight, s_szSaveDark, false},
    {IDW_QAM_SAVE_BUTTON, s_szSaveHilight, s_szSaveDark, false},
    {IDW_CANCEL_BUTTON, s_szCancelHilight, s_szCancelDark, false},
    {IDW_PASSWORD_DIALOG_CANCEL_BUTTON, s_szCancelHilight, s_szCancelDark, false},
    {IDW_QAM_CANCEL_BUTTON, s_szCancelHilight, s_szCancelDark, false},
    {IDW_MESSAGE_BOX_YES_BUTTON, "img/yes.png", "img/yes.png", false},
    {IDW_MESSAGE_BOX_NO_BUTTON, "img/no.png", "img/no.png", false},
    {IDW_COMPOSITE_SHOW_BUTTON, "img/composite_show.png", "img/composite_hide.png", false},
    {IDW_URL_LIST_RTMP1_BUTTON, "img/btn_rtmp1.png", "img/btn_rtmp1_dark.png", false},
    {IDW_URL_LIST_UDP_BUTTON, "img/btn_udp.png", "img/btn_udp_dark.png", false},
    {IDW_URL_LIST_OK_BUTTON, "img/btn_ok.png", "img/btn_ok.png", false},
    {IDW_URL_LIST_HTTP_BUTTON, "img/btn_http.png", "img/btn_http_dark.png", false},
};

// Indexed by TS_PLAY_SPEED_BUTTON_STATE.
const char *const s_apszTSPlaySpeedImages[] = {
    "img/setting_hilight.png", // HILIGHT: output enabled
    "img/setting_dark.png",    // DARK: output disabled
    "img/setting_errno.png",   // ERROR1 and ERROR2 alternate while the
    "img/setting_errno1.png",  // output overfills
};

// Only membership counts here, so the order of identifiers in this list and in the drop-down list
// below has no effect.
const int s_anLineEditIds[] = {
    IDW_RTMP_URL_LINE_EDIT1,
    IDW_RTMP_AUDIO_DELAY_LINE_EDIT1,
    IDW_IP_LINEEDIT,
    IDW_PORT_LINEEDIT,
    IDW_UDP_OR_RTP_AUDIO_DELAY_LINE_EDIT,
    IDW_LOGO_X_LINE_EDIT,
    IDW_LOGO_Y_LINE_EDIT,
    IDW_URL_LIST_LINE_EDIT1,
    IDW_URL_LIST_LINE_EDIT2,
    IDW_URL_LIST_LINE_EDIT3,
    IDW_URL_LIST_LINE_EDIT4,
    IDW_URL_LIST_LINE_EDIT5,
    IDW_URL_LIST_LINE_EDIT6,
    IDW_URL_LIST_LINE_EDIT7,
    IDW_URL_LIST_LINE_EDIT8,
    IDW_HTTP_AUDIO_DELAY_LINE_EDIT,
    IDW_HTTP_IP_LINEEDIT,
    IDW_HTTP_NAME_LINEEDIT,
    IDW_TS_OUTPUT_RATE_LINE_EDIT,
    IDW_CHANNEL_NAME_LINEEDIT,
    IDW_ERASURE_AREA_X_LINE_EDIT,
    IDW_ERASURE_AREA_Y_LINE_EDIT,
    IDW_ERASURE_AREA_W_LINE_EDIT,
    IDW_ERASURE_AREA_H_LINE_EDIT,
};

const int s_anDropDownIds[] = {
    IDW_CHANNEL_COMBO_BOX, IDW_QUALITY_COMBO_BOX, IDW_CODEC_COMBO_BOX, IDW_UDP_OR_RTP_COMBO_BOX,
    IDW_SWITCH_CBR_WITH_VBR_COMBO_BOX, IDW_QAM_COMBO_BOX, IDW_TS_CHANNEL_COMBO_BOX,
};

// Pictures the main window shows as they are (the regulation bar and marker).
const char *const s_apszLabelImages[] = {"img/bg_color.png", "img/split.png"};

// N is deduced from the array, so rows can be added to either list without updating a count.
template <size_t N>
bool Contains(const int (&anIds)[N], int nId)
{
    return std::find(std::begin(anIds), std::end(anIds), nId) != std::end(anIds);
}

} // namespace

const STYLE_BUTTON_IMAGE *FindStyleButtonImage(int nId)
{
    const auto it = std::find_if(std::begin(s_aButtonImages), std::end(s_aButtonImages),
                                 [nId](const STYLE_BUTTON_IMAGE &row) { return row.nId == nId; });
    // The first matching row wins; nullptr tells DrawPushButton to leave the button to the base
    // style.
    return it == std::end(s_aButtonImages) ? nullptr : &*it;
}

const char *TSPlaySpeedButtonImage(int nState)
{
    // The state indexes the picture array directly, so the array's order must follow
    // TS_PLAY_SPEED_BUTTON_STATE from HILIGHT to ERROR2. Any state outside that range gives
    // nullptr, and the button then shows no picture.
    if (nState < HILIGHT || nState > ERROR2)
        return nullptr;
    return s_apszTSPlaySpeedImages[nState];
}

bool IsStyledLineEdit(int nId)
{
    return Contains(s_anLineEditIds, nId);
}

bool IsStyledDropDown(int nId)
{
    return Contains(s_anDropDownIds, nId);
}

QImage LoadStyleImage(const char *pszPath)
{
    // The relative path resolves against the working directory, and a missing file yields a null
    // image rather than an error.
    return QImage(QString::fromLatin1(pszPath));
}

QImage ScaledStyleImage(const char *pszPath, const QSize &size)
{
    const QImage image = LoadStyleImage(pszPath);
    // An empty target size, such as a zero-width button, also returns an empty image, so scaling
    // never runs with a degenerate size.
    if (image.isNull() || size.isEmpty())
        return QImage();
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QStringList StyleImagePaths()
{
    // The fixed pictures come first, then every button picture, output button state and label
    // picture in table order.
    QStringList paths = {
        g_szTextBackgroundImage, g_szPinFinishedImage, g_szDropDownArrowImage, g_szInformationImage,
        g_szCheckImage, g_szScrollBarGrooveImage, g_szScrollBarUpImage, g_szScrollBarDownImage,
        g_szScrollBarTopImage, g_szScrollBarMidImage, g_szScrollBarBottomImage,
    };
    for (const STYLE_BUTTON_IMAGE &row : s_aButtonImages)
        paths << row.pszDefault << row.pszPlain;
    for (const char *pszPath : s_apszTSPlaySpeedImages)
        paths << pszPath;
    for (const char *pszPath : s_apszLabelImages)
        paths << pszPath;
    // Many rows share the check, save and cancel pictures, and the information picture sits in
    // both lists; duplicates are dropped, keeping each path at its first place.
    paths.removeDuplicates();
    return paths;
}
