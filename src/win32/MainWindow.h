// The one window, in native Win32 controls: an address box, a button that resolves the
// address, and an output box that shows the direct download address, ready to copy.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <type_traits>

#include "vintrel/resolver/BackgroundResolution.h"
#include "vintrel/resolver/HeadStart.h"
#include "vintrel/text/Text.h"

namespace vintrel {

// A GDI font owned by one object, deleted on every path.
struct FontDeleter {
    void operator()(HFONT font) const { DeleteObject(font); }
};
using OwnedFont = std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter>;

// The controls' identifiers; none is IDOK or IDCANCEL, so Enter and Escape press nothing.
enum ControlId : int {
    status_bar_id = 101,
    label_box_id = 102,
    output_box_id = 103,
    address_box_id = 104,
    resolve_button_id = 105,
};

class MainWindow {
public:
    // `configured_origin`: the service's origin, or empty for the share page's own.
    explicit MainWindow(Text configured_origin);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Creates the window and its controls, centred on the screen, with the focus in the address
    // box; false when the window cannot be created.
    bool create(HINSTANCE instance, int show_command);
    [[nodiscard]] HWND handle() const { return window_; }
    // True while a resolution runs, so the program's end need not wait for the network.
    [[nodiscard]] bool resolving() const { return resolution_.running(); }

    // The press of "按钮1": copies the address box into shared_address and resolves it on a
    // thread of its own; the button stays disabled and the wait cursor shows until it ends.
    void capture_and_resolve();

private:
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l);
    LRESULT handle_message(UINT message, WPARAM w, LPARAM l);
    void create_controls();
    void resolution_finished();
    void set_output_text(const Text& text);

    Text configured_origin_;
    HWND window_ = nullptr;
    HWND status_bar_ = nullptr;
    HWND label_box_ = nullptr;
    HWND output_box_ = nullptr;
    HWND address_box_ = nullptr;
    HWND resolve_button_ = nullptr;
    OwnedFont default_font_;
    OwnedFont label_font_;
    OwnedFont button_font_;
    HBRUSH button_face_brush_ = nullptr;  // system brushes: never deleted
    HBRUSH white_brush_ = nullptr;
    std::atomic<HWND> wake_window_{nullptr};  // read by the resolution's thread
    HeadStart head_start_;
    BackgroundResolution resolution_;
};

// show_message: a task-modal box captioned "信息：" with one OK button and no icon.
void show_message(const Text& message);

}  // namespace vintrel
