#include "MainWindow.h"

#include <commctrl.h>

#include <array>
#include <utility>

#include "WideText.h"
#include "vintrel/shell/SharedAddress.h"
#include "vintrel/shell/WindowTexts.h"
#include "vintrel/text/CodePage.h"

namespace vintrel {

namespace {

constexpr wchar_t window_class_name[] = L"VintrelMainWindow";
// Posted by the resolution's thread when it ends.
constexpr UINT resolution_finished_message = WM_APP + 1;

// The outer size, caption and frame included.
constexpr int window_width = 500;
constexpr int window_height = 284;

// The platform's default GUI font, at `pixel_height` (character height) when given.
OwnedFont gui_font(int pixel_height = 0, bool bold = false, bool underline = false) {
    LOGFONTW face{};
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof face, &face);
    if (pixel_height > 0) {
        face.lfHeight = -pixel_height;
        face.lfWidth = 0;
    }
    if (bold) {
        face.lfWeight = FW_BOLD;
    }
    face.lfUnderline = underline ? TRUE : FALSE;
    return OwnedFont(CreateFontIndirectW(&face));
}

// Where a control lies in the window's client area, in pixels.
struct Place {
    int left;
    int top;
    int width;
    int height;
};

HWND create_control(HWND parent, const wchar_t* kind, std::u16string_view text, DWORD style,
                    DWORD extended_style, Place place, int id) {
    const std::wstring caption = to_wide(text);
    return CreateWindowExW(
        extended_style, kind, caption.c_str(), WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | style,
        place.left, place.top, place.width, place.height, parent,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
        reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(parent, GWLP_HINSTANCE)), nullptr);
}

void set_font(HWND control, const OwnedFont& font) {
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), FALSE);
}

// A brush and colours for an edit box: black text on `background`.
LRESULT paint_box(HDC context, COLORREF background, HBRUSH brush) {
    SetTextColor(context, RGB(0, 0, 0));
    SetBkColor(context, background);
    return reinterpret_cast<LRESULT>(brush);
}

// The pointer's shape follows the window's state again at once, not at its next move.
void refresh_cursor() {
    POINT where{};
    if (GetCursorPos(&where)) {
        SetCursorPos(where.x, where.y);
    }
}

}  // namespace

MainWindow::MainWindow(Text configured_origin)
    : configured_origin_(std::move(configured_origin)), resolution_([this] {
          // Run on the resolution's thread: only wake the window's thread.
          PostMessageW(wake_window_.load(), resolution_finished_message, 0, 0);
      }) {}

MainWindow::~MainWindow() {
    if (window_) {
        DestroyWindow(window_);
    }
}

bool MainWindow::create(HINSTANCE instance, int show_command) {
    button_face_brush_ = GetSysColorBrush(COLOR_BTNFACE);
    white_brush_ = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &MainWindow::window_procedure;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    window_class.lpszClassName = window_class_name;
    if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return false;
    }
    // Fixed size: a caption, the system menu and minimise; no sizing frame, no maximise.
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
    const int left = (GetSystemMetrics(SM_CXSCREEN) - window_width) / 2;
    const int top = (GetSystemMetrics(SM_CYSCREEN) - window_height) / 2;
    const std::wstring title = to_wide(window_texts::title);
    window_ = CreateWindowExW(0, window_class_name, title.c_str(), style, left, top, window_width,
                              window_height, nullptr, nullptr, instance, this);
    if (!window_) {
        return false;
    }
    wake_window_.store(window_);
    create_controls();
    if (!status_bar_ || !label_box_ || !output_box_ || !address_box_ || !resolve_button_) {
        return false;
    }
    ShowWindow(window_, show_command);
    UpdateWindow(window_);
    SetFocus(address_box_);
    return true;
}

void MainWindow::create_controls() {
    default_font_ = gui_font();
    label_font_ = gui_font(14, true);
    button_font_ = gui_font(12, true, true);

    // In the order the window holds them (left, top, width, height in the client area).
    status_bar_ =
        create_control(window_, STATUSCLASSNAMEW, u"", 0, 0, {0, 236, 494, 20}, status_bar_id);
    label_box_ = create_control(window_, L"EDIT", window_texts::address_label,
                                ES_RIGHT | ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE,
                                {0, 0, 100, 30}, label_box_id);
    output_box_ = create_control(window_, L"EDIT", u"",
                                 ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_TABSTOP,
                                 WS_EX_CLIENTEDGE, {0, 30, 500, 200}, output_box_id);
    address_box_ = create_control(window_, L"EDIT", u"", ES_AUTOHSCROLL | WS_TABSTOP,
                                  WS_EX_CLIENTEDGE, {100, 0, 300, 30}, address_box_id);
    resolve_button_ = create_control(window_, L"BUTTON", window_texts::button_caption,
                                     BS_PUSHBUTTON | BS_CENTER | BS_VCENTER | WS_TABSTOP, 0,
                                     {400, 0, 100, 32}, resolve_button_id);
    if (!status_bar_ || !label_box_ || !output_box_ || !address_box_ || !resolve_button_) {
        return;
    }

    std::array<int, window_texts::status_parts.size()> right_edges{};
    int right = 0;
    for (size_t part = 0; part < right_edges.size(); ++part) {
        right += window_texts::status_parts[part].width;
        right_edges[part] = right;
    }
    set_font(status_bar_, default_font_);
    SendMessageW(status_bar_, SB_SETPARTS, right_edges.size(),
                 reinterpret_cast<LPARAM>(right_edges.data()));
    for (size_t part = 0; part < right_edges.size(); ++part) {
        const std::wstring text = to_wide(window_texts::status_parts[part].text);
        SendMessageW(status_bar_, SB_SETTEXTW, part, reinterpret_cast<LPARAM>(text.c_str()));
    }

    set_font(label_box_, label_font_);
    set_font(output_box_, default_font_);
    set_font(address_box_, default_font_);
    set_font(resolve_button_, button_font_);
    // No length limit: the most an edit box can hold.
    SendMessageW(address_box_, EM_SETLIMITTEXT, 0, 0);

    // Tab goes from the address box to the button, the output and the label. Tab order is the
    // order of the siblings, top first; the button lies over the output box where they meet.
    SetWindowPos(address_box_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    HWND above = address_box_;
    for (HWND next : {resolve_button_, output_box_, label_box_, status_bar_}) {
        SetWindowPos(next, above, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        above = next;
    }
}

LRESULT CALLBACK MainWindow::window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(l);
        auto* self = static_cast<MainWindow*>(creation->lpCreateParams);
        self->window_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) {
        return DefWindowProcW(window, message, w, l);
    }
    return self->handle_message(message, w, l);
}

LRESULT MainWindow::handle_message(UINT message, WPARAM w, LPARAM l) {
    switch (message) {
        case WM_COMMAND:
            if (LOWORD(w) == resolve_button_id && HIWORD(w) == BN_CLICKED) {
                capture_and_resolve();
                return 0;
            }
            // A complete address in the box opens its host's connection ahead of the press.
            if (LOWORD(w) == address_box_id && HIWORD(w) == EN_CHANGE) {
                head_start_.follow(utf16_to_utf8(window_text(address_box_)));
                return 0;
            }
            break;
        case WM_CTLCOLOREDIT:
            // The address box is white, the label box has the button-face colour.
            if (reinterpret_cast<HWND>(l) == address_box_) {
                return paint_box(reinterpret_cast<HDC>(w), RGB(255, 255, 255), white_brush_);
            }
            return paint_box(reinterpret_cast<HDC>(w), GetSysColor(COLOR_BTNFACE),
                             button_face_brush_);
        case WM_CTLCOLORSTATIC:  // the read-only output box
            return paint_box(reinterpret_cast<HDC>(w), GetSysColor(COLOR_BTNFACE),
                             button_face_brush_);
        case WM_SETCURSOR:
            // The wait cursor over the whole window while a resolution runs.
            if (resolution_.running()) {
                SetCursor(LoadCursorW(nullptr, IDC_WAIT));
                return TRUE;
            }
            break;
        case WM_ACTIVATE:
            // Coming back to the window, the focus returns to the address box as it opened.
            if (LOWORD(w) != WA_INACTIVE && !GetFocus()) {
                SetFocus(address_box_);
            }
            break;
        case resolution_finished_message:
            resolution_finished();
            return 0;
        case WM_DESTROY:
            SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
            window_ = nullptr;
            PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window_, message, w, l);
}

void MainWindow::capture_and_resolve() {
    if (resolution_.running()) {
        return;  // one resolution at a time
    }
    const std::u16string typed = window_text(address_box_);
    shared_address = Text(utf16_to_cp936(typed));
    const bool started = resolution_.start({.shared_address = shared_address,
                                            .address_bytes = utf16_to_utf8(typed),
                                            .configured_origin = configured_origin_,
                                            .settings = {},
                                            .head_start = std::move(head_start_)});
    if (started) {
        EnableWindow(resolve_button_, FALSE);
        refresh_cursor();
    }
}

void MainWindow::resolution_finished() {
    std::optional<ResolutionEnding> ending = resolution_.finish();
    if (!ending) {
        return;
    }
    EnableWindow(resolve_button_, TRUE);
    refresh_cursor();
    if (ending->output_text) {
        set_output_text(*ending->output_text);
    }
    if (ending->message) {
        show_message(*ending->message);
    }
}

void MainWindow::set_output_text(const Text& text) {
    SetWindowTextW(output_box_, to_wide(text).c_str());
}

void show_message(const Text& message) {
    const std::wstring caption = to_wide(window_texts::message_caption);
    MessageBoxW(nullptr, to_wide(message).c_str(), caption.c_str(), MB_OK | MB_TASKMODAL);
}

}  // namespace vintrel
