// The window program on Windows: one native window. Its resolutions take the service origin
// from the share page, unless this build names one.
#include <windows.h>

#include <commctrl.h>

#include <cstdlib>

#include "MainWindow.h"
#include "vintrel/shell/SharedAddress.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show_command) {
    using namespace vintrel;
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    std::atexit(release_shared_address);

    MainWindow window{Text(VINTREL_SERVICE_ORIGIN)};
    if (!window.create(instance, show_command)) {
        MessageBoxW(nullptr, L"vintrel: the main window could not be created", L"vintrel",
                    MB_OK | MB_ICONERROR);
        return -1;
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        // Tab and Shift+Tab move between the controls.
        if (!IsDialogMessageW(window.handle(), &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    if (window.resolving()) {
        // Closed during a resolution: end now, without waiting for the network.
        release_shared_address();
        std::_Exit(0);
    }
    return 0;
}
