#include "tests/support/x11/input_devices.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>

#include <memory>

namespace quorvel::test {
namespace {

struct DisplayCloser {
    void operator()(Display* d) const {
        if (d != nullptr) {
            XCloseDisplay(d);
        }
    }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

constexpr const char* MARK = "QUORVEL_TEST_LEFTOVER";

DisplayPtr open(const std::string& display) {
    return DisplayPtr(XOpenDisplay(display.c_str()));
}

// Makes `name`'s pointer the connection's client pointer; false when there is none.
bool use_pointer(Display* d, const std::string& display, const std::string& name) {
    const std::vector<int> ids = master_devices(display, name, true);
    if (ids.size() != 1) {
        return false;
    }
    XISetClientPointer(d, None, ids[0]);
    return true;
}

} // namespace

std::vector<int> master_devices(const std::string& display, const std::string& name, bool pointer) {
    DisplayPtr d = open(display);
    std::vector<int> ids;
    if (!d) {
        return ids;
    }
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(d.get(), XIAllMasterDevices, &count);
    const int use = pointer ? XIMasterPointer : XIMasterKeyboard;
    for (int i = 0; i < count; ++i) {
        if (devices[i].use == use && name == devices[i].name) {
            ids.push_back(devices[i].deviceid);
        }
    }
    XIFreeDeviceInfo(devices);
    return ids;
}

bool add_master(const std::string& display, const std::string& base) {
    DisplayPtr d = open(display);
    if (!d) {
        return false;
    }
    XIAddMasterInfo add{};
    add.type = XIAddMaster;
    add.name = const_cast<char*>(base.c_str());
    add.send_core = True;
    add.enable = True;
    XIChangeHierarchy(d.get(), reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1);
    XSync(d.get(), False);
    const std::vector<int> ids = master_devices(display, base + " keyboard");
    if (ids.size() != 1) {
        return false;
    }
    unsigned char one = 1;
    XIChangeProperty(d.get(), ids[0], XInternAtom(d.get(), MARK, False), XA_INTEGER, 8,
                     XIPropModeReplace, &one, 1);
    XSync(d.get(), False);
    return added_by_test(display, ids[0]);
}

bool added_by_test(const std::string& display, int id) {
    DisplayPtr d = open(display);
    if (!d) {
        return false;
    }
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const bool marked =
        XIGetProperty(d.get(), id, XInternAtom(d.get(), MARK, False), 0, 1, False, XA_INTEGER,
                      &type, &format, &items, &after, &data) == Success &&
        items == 1;
    if (data != nullptr) {
        XFree(data);
    }
    return marked;
}

std::vector<unsigned> keys_down(const std::string& display, const std::string& pointer) {
    DisplayPtr d = open(display);
    std::vector<unsigned> down;
    if (!d || (!pointer.empty() && !use_pointer(d.get(), display, pointer))) {
        return {0}; // no such keyboard: never "nothing down"
    }
    char keys[32] = {};
    XQueryKeymap(d.get(), keys);
    for (unsigned kc = 8; kc < 256; ++kc) {
        if ((keys[kc / 8] >> (kc % 8)) & 1) {
            down.push_back(kc);
        }
    }
    return down;
}

bool key_repeats(const std::string& display, unsigned keycode) {
    DisplayPtr d = open(display);
    XkbDescPtr xkb = d ? XkbGetMap(d.get(), 0, XkbUseCoreKbd) : nullptr;
    if (xkb == nullptr) {
        return false;
    }
    const bool repeats = XkbGetControls(d.get(), XkbPerKeyRepeatMask, xkb) == Success &&
                         ((xkb->ctrls->per_key_repeat[keycode / 8] >> (keycode % 8)) & 1) != 0;
    XkbFreeKeyboard(xkb, 0, True);
    return repeats;
}

bool cursor_hidden(const std::string& display, const std::string& pointer) {
    DisplayPtr d = open(display);
    if (!d || !use_pointer(d.get(), display, pointer)) {
        return false;
    }
    // XFixes shows the cursor of the connection's client pointer.
    XFixesCursorImage* image = XFixesGetCursorImage(d.get());
    if (image == nullptr) {
        return false;
    }
    unsigned long alpha = 0;
    for (int i = 0; i < image->width * image->height; ++i) {
        alpha |= image->pixels[i] & 0xFF000000UL;
    }
    XFree(image);
    return alpha == 0;
}

} // namespace quorvel::test
