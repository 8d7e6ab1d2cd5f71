// The window's fixed texts, in UTF-16, shared by its two front ends (the Qt window on Linux,
// the native window on Windows) so that both say exactly the same.
#pragma once

#include <array>
#include <string_view>

namespace vintrel::window_texts {

inline constexpr std::u16string_view title = u"Vintrel(vintrel)解析工具";
inline constexpr std::u16string_view address_label = u"网盘地址：";
inline constexpr std::u16string_view button_caption = u"解析链接";
inline constexpr std::u16string_view message_caption = u"信息：";
inline constexpr std::u16string_view ok_button = u"确定";

// The status bar's parts, left to right: text and width in pixels. Each part's right edge is
// the sum of the widths so far (300, 390, 510); the third reaches past the window's client
// width and is cut off by it.
struct StatusPart {
    std::u16string_view text;
    int width;
};
inline constexpr std::array<StatusPart, 3> status_parts{{
    {u"最后更新时间:2018年8月4日", 300},
    {u"[Dravik牌]小工具", 90},
    {u"https://vintrel.example", 120},
}};

}  // namespace vintrel::window_texts
