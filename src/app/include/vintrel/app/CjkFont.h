// Chinese text needs a CJK face; the set-up installs WenQuanYi Micro Hei.
#pragma once

namespace vintrel {

// Makes WenQuanYi Micro Hei the application font when it is installed. Needs a QApplication.
void use_cjk_font_when_installed();

}  // namespace vintrel
