// Drives the real vintrel.exe from outside, as a user would, under Wine or on Windows:
//   vintrel-window-driver PROGRAM SHARE_ADDRESS DIRECT_ADDRESS
// starts the window, checks how it looks, types the share address into the address box
// character by character, presses the button, and reads the output box back; then pastes a
// share message, presses again, presses with an empty box and answers the message box, and
// closes the window. Prints one line per check and exits 1 when any failed.
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

int passes = 0;
int failures = 0;

void check(bool passed, const std::string& what) {
    std::printf("%s: %s\n", passed ? "ok" : "FAILED", what.c_str());
    std::fflush(stdout);
    (passed ? passes : failures) += 1;
}

std::string narrow(const std::wstring& wide) {
    std::string utf8(wide.size() * 3, '\0');
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(),
                            static_cast<int>(utf8.size()), nullptr, nullptr);
    utf8.resize(static_cast<size_t>(length > 0 ? length : 0));
    return utf8;
}

// The text of a window in another process (WM_GETTEXT crosses processes).
std::wstring text_of(HWND window) {
    const auto length = static_cast<size_t>(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0));
    std::wstring text(length + 1, L'\0');
    const auto copied = static_cast<size_t>(
        SendMessageW(window, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data())));
    text.resize(copied);
    return text;
}

// Waits for `condition`, checking every 50 ms, for at most 30 s: the window's work is over
// loopback, so this is a bound on a hang, not a measure of speed.
bool wait_for(const std::function<bool()>& condition) {
    for (int round = 0; round < 600; ++round) {
        if (condition()) {
            return true;
        }
        Sleep(50);
    }
    return condition();
}

HWND find_message_box() {
    return FindWindowW(L"#32770", L"信息：");
}

// Answers an open message box with a click on its OK button; returns its text.
std::wstring answer_message_box(HWND box) {
    std::wstring text;
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t kind[32] = {};
        GetClassNameW(child, kind, 32);
        if (std::wstring(kind) == L"Static" && GetWindowTextLengthW(child) > 0) {
            text = text_of(child);
        }
    }
    PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    return text;
}

// The right edges of the status bar's parts. SB_GETPARTS writes through a pointer, which must
// point into the window's own process.
std::vector<int> status_part_edges(HANDLE process, HWND status_bar) {
    constexpr int most = 8;
    void* remote = VirtualAllocEx(process, nullptr, sizeof(int) * most, MEM_COMMIT, PAGE_READWRITE);
    if (!remote) {
        return {};
    }
    const auto count =
        SendMessageW(status_bar, SB_GETPARTS, most, reinterpret_cast<LPARAM>(remote));
    std::vector<int> edges(most);
    SIZE_T read = 0;
    ReadProcessMemory(process, remote, edges.data(), sizeof(int) * most, &read);
    VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    edges.resize(count > 0 && count <= most ? static_cast<size_t>(count) : 0);
    return edges;
}

void type_into(HWND box, const std::wstring& text) {
    SendMessageW(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
    for (const wchar_t character : text) {
        SendMessageW(box, WM_CHAR, character, 1);
    }
}

void paste_into(HWND box, const std::wstring& text) {
    if (!OpenClipboard(nullptr)) {
        check(false, "the clipboard can be opened");
        return;
    }
    EmptyClipboard();
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (memory) {
        std::memcpy(GlobalLock(memory), text.c_str(), bytes);
        GlobalUnlock(memory);
        if (!SetClipboardData(CF_UNICODETEXT, memory)) {
            GlobalFree(memory);
        }
    }
    CloseClipboard();
    SendMessageW(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
    SendMessageW(box, WM_PASTE, 0, 0);
}

// Presses the button and waits until the resolution it started has ended (the button is
// enabled again); true when the press disabled the button meanwhile or the run was over first.
void press_and_wait(HWND button, HWND output) {
    PostMessageW(button, BM_CLICK, 0, 0);
    // The press is seen once the button is disabled, or once the output or a message box shows.
    wait_for(
        [&] { return !IsWindowEnabled(button) || find_message_box() || !text_of(output).empty(); });
    check(wait_for([&] { return IsWindowEnabled(button) != FALSE; }),
          "the button is enabled again once the resolution has ended");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        std::fputs("usage: vintrel-window-driver PROGRAM SHARE_ADDRESS DIRECT_ADDRESS\n", stderr);
        return 2;
    }
    const std::wstring program = argv[1];
    const std::wstring share_address = argv[2];
    const std::wstring direct_address = argv[3];

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::wstring command = L"\"" + program + L"\"";
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
        check(false, "vintrel.exe starts");
        return 1;
    }
    const wchar_t* title = L"Vintrel(vintrel)解析工具";
    HWND window = nullptr;
    check(
        wait_for([&] { return (window = FindWindowW(nullptr, title)) && IsWindowVisible(window); }),
        "the window opens with its title");
    if (!window) {
        TerminateProcess(process.hProcess, 1);
        return 1;
    }
    HWND status_bar = GetDlgItem(window, 101);
    HWND label_box = GetDlgItem(window, 102);
    HWND output_box = GetDlgItem(window, 103);
    HWND address_box = GetDlgItem(window, 104);
    HWND button = GetDlgItem(window, 105);
    check(status_bar && label_box && output_box && address_box && button,
          "the window holds the status bar, three edit boxes and the button");

    // Looks: fixed size, centred, the texts and the status bar's parts.
    RECT frame{};
    GetWindowRect(window, &frame);
    check(frame.right - frame.left == 500 && frame.bottom - frame.top == 284,
          "the window is 500 x 284 outside");
    check(frame.left == (GetSystemMetrics(SM_CXSCREEN) - 500) / 2 &&
              frame.top == (GetSystemMetrics(SM_CYSCREEN) - 284) / 2,
          "the window is centred on the screen");
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    check(!(style & WS_THICKFRAME) && !(style & WS_MAXIMIZEBOX) && (style & WS_MINIMIZEBOX) &&
              (style & WS_SYSMENU),
          "the window has a fixed size, minimise and the system menu, no maximise");
    const std::vector<int> edges = status_part_edges(process.hProcess, status_bar);
    check(edges == std::vector<int>{300, 390, 510},
          "the status bar's parts end at 300, 390 and 510");
    check(text_of(label_box) == L"网盘地址：" && text_of(button) == L"解析链接",
          "the label reads 网盘地址： and the button 解析链接");
    const LONG_PTR output_style = GetWindowLongPtrW(output_box, GWL_STYLE);
    check((output_style & ES_READONLY) && (output_style & ES_MULTILINE),
          "the output box is multi-line and read-only");
    GUITHREADINFO gui{};
    gui.cbSize = sizeof gui;
    GetGUIThreadInfo(process.dwThreadId, &gui);
    check(gui.hwndFocus == address_box, "the address box has the focus");

    // Typed, pressed, read back.
    type_into(address_box, share_address);
    check(text_of(address_box) == share_address, "the share address is typed into the box");
    press_and_wait(button, output_box);
    const std::wstring output = text_of(output_box);
    check(output == direct_address, "the output box shows the direct address: " + narrow(output));

    // A pasted share message, as people send them, with Chinese text around the address.
    SendMessageW(output_box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
    paste_into(address_box, L"链接：" + share_address + L" 提取码：ab12 复制这段内容后打开");
    press_and_wait(button, output_box);
    check(text_of(output_box) == direct_address,
          "a pasted share message resolves to the direct address");
    if (HWND unexpected = find_message_box()) {
        check(false, "no message box for the pasted share message: " +
                         narrow(answer_message_box(unexpected)));
        wait_for([&] { return !IsWindow(unexpected); });
    }

    // An empty box: the task-modal message "解析失败", answered with OK.
    SendMessageW(address_box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
    PostMessageW(button, BM_CLICK, 0, 0);
    HWND box = nullptr;
    check(wait_for([&] { return (box = find_message_box()) != nullptr; }),
          "an empty address box brings the message box captioned 信息：");
    if (box) {
        check(!IsWindowEnabled(window), "the message box disables the window (task-modal)");
        check(answer_message_box(box) == L"解析失败", "the message reads 解析失败");
        check(wait_for([&] { return !IsWindow(box); }), "OK closes the message box");
        check(wait_for([&] { return IsWindowEnabled(window) != FALSE; }),
              "the window is enabled again after OK");
    }
    check(text_of(output_box) == direct_address, "the failure leaves the output box as it was");

    // Closing ends the program with 0.
    PostMessageW(window, WM_CLOSE, 0, 0);
    const bool ended = WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0;
    DWORD exit_code = 1;
    GetExitCodeProcess(process.hProcess, &exit_code);
    check(ended && exit_code == 0, "closing the window ends the program with 0");
    if (!ended) {
        TerminateProcess(process.hProcess, 1);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::printf("window: %d passed, %d failed\n", passes, failures);
    return failures == 0 ? 0 : 1;
}
