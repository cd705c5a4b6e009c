// Every picture with its size. Buttons are the size of their widget (the
// style stretches a picture over its widget); a few layouts follow the
// pictures: the check marks, the PIN boxes' finished mark (inside a 40x33
// box), the drop-down arrow (16-pixel fields, 18 pixels left for it) and the
// 16-pixel-wide scroll-bar pieces (15-pixel arrows at each end).
#include "artwork.h"

#include <iterator>

const ARTWORK g_aArtwork[] = {
    // The main window.
    {"start_hilight.png", 50, 20, DrawWordButton, AT_HILIGHT, "Start"},
    {"start_dark.png", 50, 20, DrawWordButton, AT_DARK, "Start"},
    {"stop_hilight.png", 50, 20, DrawWordButton, AT_HILIGHT, "Stop"},
    {"stop_dark.png", 50, 20, DrawWordButton, AT_DARK, "Stop"},
    {"btn_url.png", 50, 20, DrawWordButton, AT_PLAIN, "URL"},
    {"information.png", 23, 20, DrawInformation, AT_HILIGHT, nullptr},
    {"check_hilight_big.png", 20, 18, DrawCheckBox, AT_HILIGHT, nullptr},
    {"check_dark_big.png", 20, 18, DrawCheckBox, AT_DARK, nullptr},
    {"composite_show.png", 23, 20, DrawEyeOpen, AT_HILIGHT, nullptr},
    {"composite_hide.png", 23, 20, DrawEyeClosed, AT_DARK, nullptr},
    {"setting_hilight.png", 25, 22, DrawGear, AT_HILIGHT, nullptr},
    {"setting_dark.png", 25, 22, DrawGear, AT_DARK, nullptr},
    {"setting_errno.png", 25, 22, DrawGear, AT_ERROR, nullptr},
    {"setting_errno1.png", 25, 22, DrawGear, AT_ERROR_DIM, nullptr},
    {"bg_color.png", 160, 7, DrawRegulationBar, AT_PLAIN, nullptr},
    {"split.png", 9, 9, DrawRegulationMarker, AT_PLAIN, nullptr},

    // The menus, the message box and the PIN frame.
    {"check_hilight.png", 16, 14, DrawCheckBox, AT_HILIGHT, nullptr},
    {"check_dark.png", 16, 14, DrawCheckBox, AT_DARK, nullptr},
    {"save_hilight.png", 50, 20, DrawWordButton, AT_HILIGHT, "Save"},
    {"save_dark.png", 50, 20, DrawWordButton, AT_DARK, "Save"},
    {"cancel_hilight.png", 50, 20, DrawWordButton, AT_PLAIN, "Cancel"},
    {"cancel_dark.png", 50, 20, DrawWordButton, AT_DARK, "Cancel"},
    {"yes.png", 50, 20, DrawWordButton, AT_HILIGHT, "Yes"},
    {"no.png", 50, 20, DrawWordButton, AT_PLAIN, "No"},
    {"text_bg.png", 8, 16, DrawTextBackground, AT_PLAIN, nullptr},
    {"arrow_dark.png", 18, 16, DrawDropDownArrow, AT_DARK, nullptr},
    {"cursor_last.png", 14, 14, DrawPinMark, AT_HILIGHT, nullptr},

    // The stream address panel.
    {"btn_rtmp1.png", 78, 23, DrawWordButton, AT_HILIGHT, "RTMP1"},
    {"btn_rtmp1_dark.png", 78, 23, DrawWordButton, AT_DARK, "RTMP1"},
    {"btn_http.png", 78, 23, DrawWordButton, AT_HILIGHT, "HTTP"},
    {"btn_http_dark.png", 78, 23, DrawWordButton, AT_DARK, "HTTP"},
    {"btn_udp.png", 78, 23, DrawWordButton, AT_HILIGHT, "UDP"},
    {"btn_udp_dark.png", 78, 23, DrawWordButton, AT_DARK, "UDP"},
    {"btn_ok.png", 50, 20, DrawWordButton, AT_HILIGHT, "OK"},

    // The drop-down lists' scroll bar.
    {"scroll_bar_bg.png", 16, 8, DrawScrollGroove, AT_PLAIN, nullptr},
    {"scroll_bar_arrow_top_hilight.png", 16, 15, DrawScrollArrowUp, AT_HILIGHT, nullptr},
    {"scroll_bar_arrow_bottom_hilight.png", 16, 15, DrawScrollArrowDown, AT_HILIGHT, nullptr},
    {"scroll_bar_top.png", 16, 4, DrawSliderTop, AT_PLAIN, nullptr},
    {"scroll_bar_mid.png", 16, 8, DrawSliderMid, AT_PLAIN, nullptr},
    {"scroll_bar_bottom.png", 16, 4, DrawSliderBottom, AT_PLAIN, nullptr},
};

const size_t g_nArtworkCount = std::size(g_aArtwork);
