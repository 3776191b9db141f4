#include "tests/support/x11/keyboard_layout.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace quorvel::test {

bool load_keyboard_layout(const std::string& display, const char* symbols) {
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) {
        return false;
    }
    XkbComponentNamesRec names{};
    names.keycodes = const_cast<char*>("evdev");
    names.types = const_cast<char*>("complete");
    names.compat = const_cast<char*>("complete");
    names.symbols = const_cast<char*>(symbols);
    names.geometry = const_cast<char*>("pc(pc105)");
    XkbDescPtr desc = XkbGetKeyboardByName(d, XkbUseCoreKbd, &names, XkbGBN_AllComponentsMask,
                                           XkbGBN_AllComponentsMask, True);
    const bool loaded = desc != nullptr;
    if (desc != nullptr) {
        XkbFreeKeyboard(desc, XkbAllComponentsMask, True);
    }
    XSync(d, False);
    XCloseDisplay(d);
    return loaded;
}

} // namespace quorvel::test
