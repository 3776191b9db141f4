#include "platform/key_simulator/own_keyboard_x11.h"

#include "platform/key_simulator/focus_path_x11.h"

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

// Xlib's macro would shadow our Status type.
#undef Status

namespace quorvel::platform::x11 {
namespace {

struct DeviceList {
    XIDeviceInfo* devices = nullptr;
    int count = 0;
    explicit DeviceList(Display* display) {
        devices = XIQueryDevice(display, XIAllDevices, &count);
    }
    ~DeviceList() {
        if (devices != nullptr) {
            XIFreeDeviceInfo(devices);
        }
    }
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;

    // The id of the device called `name` with the use `use`, or 0.
    int find(const std::string& name, int use) const {
        for (int i = 0; i < count; ++i) {
            if (devices[i].use == use && name == devices[i].name) {
                return devices[i].deviceid;
            }
        }
        return 0;
    }
};

std::string error_text(int code) {
    switch (code) {
    case BadAccess:
        return "access denied";
    case BadAlloc:
        return "out of resources";
    case BadValue:
        return "bad value";
    case BadWindow:
        return "no such window";
    case BadMatch:
        return "window not viewable";
    default:
        return fmt::format("X error {}", code);
    }
}

} // namespace

int remove_masters_named(Display* display, ErrorTrap& errors, const std::string& name) {
    std::vector<int> leftovers;
    {
        const DeviceList list(display);
        for (int i = 0; i < list.count; ++i) {
            if (list.devices[i].use == XIMasterKeyboard &&
                name + " keyboard" == list.devices[i].name) {
                leftovers.push_back(list.devices[i].deviceid);
            }
        }
    }
    int removed = 0;
    for (const int keyboard : leftovers) {
        XIRemoveMasterInfo remove{};
        remove.type = XIRemoveMaster;
        remove.deviceid = keyboard;
        remove.return_mode = XIFloating;
        XIChangeHierarchy(display, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&remove), 1);
        // Gone meanwhile (another process removed it) counts as removed as well.
        (void)errors.sync();
        ++removed;
    }
    return removed;
}

Result<std::unique_ptr<OwnKeyboard>> OwnKeyboard::create(Display* core, ErrorTrap& core_errors,
                                                         Display* typing, ErrorTrap& typing_errors,
                                                         const std::string& name) {
    int opcode = 0;
    int event = 0;
    int error = 0;
    if (!XQueryExtension(typing, "XInputExtension", &opcode, &event, &error)) {
        return fail("the X server has no XInput extension");
    }
    int major = 2;
    int minor = 2;
    if (XIQueryVersion(typing, &major, &minor) != Success || major < 2 ||
        (major == 2 && minor < 2)) {
        return fail("the X server has no XInput 2.2");
    }
    remove_masters_named(core, core_errors, name);

    XIAddMasterInfo add{};
    add.type = XIAddMaster;
    add.name = const_cast<char*>(name.c_str());
    add.send_core = True;
    add.enable = True;
    XIChangeHierarchy(typing, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1);
    if (const int code = typing_errors.sync(); code != 0) {
        return fail("the X server refused a keyboard of our own: " + error_text(code));
    }
    Devices devices;
    {
        const DeviceList list(typing);
        devices.keyboard = list.find(name + " keyboard", XIMasterKeyboard);
        devices.pointer = list.find(name + " pointer", XIMasterPointer);
        devices.xtest_keyboard = list.find(name + " XTEST keyboard", XISlaveKeyboard);
    }
    if (devices.keyboard == 0 || devices.pointer == 0 || devices.xtest_keyboard == 0) {
        remove_masters_named(core, core_errors, name);
        return fail("the X server refused a keyboard of our own: its devices did not appear");
    }
    // From here on the destructor removes the master whatever fails next.
    std::unique_ptr<OwnKeyboard> own(
        new OwnKeyboard(core, core_errors, typing, typing_errors, devices));
    XISetClientPointer(typing, None, devices.pointer);
    if (const int code = typing_errors.sync(); code != 0) {
        return fail("the X server refused a keyboard of our own: " + error_text(code));
    }
    if (Status hidden = own->hide_cursor(); !hidden) {
        return std::unexpected(hidden.error());
    }
    if (Status copied = own->copy_core_keymap(); !copied) {
        return std::unexpected(copied.error());
    }
    return own;
}

OwnKeyboard::OwnKeyboard(Display* core, ErrorTrap& core_errors, Display* typing,
                         ErrorTrap& typing_errors, Devices devices)
    : m_core(core)
    , m_core_errors(core_errors)
    , m_typing(typing)
    , m_typing_errors(typing_errors)
    , m_devices(devices) {}

OwnKeyboard::~OwnKeyboard() {
    XIRemoveMasterInfo remove{};
    remove.type = XIRemoveMaster;
    remove.deviceid = m_devices.keyboard;
    remove.return_mode = XIFloating;
    XIChangeHierarchy(m_core, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&remove), 1);
    // A master the server already dropped needs no removing: the error is no failure here.
    (void)m_core_errors.sync();
}

Status OwnKeyboard::hide_cursor() {
    // A new master pointer draws a cursor of its own. Held in an active grab, the pointer
    // shows the grab's cursor over every window, and its motion reaches nobody (so nothing
    // lights up under it when it moves to the user's pointer).
    const Window root = DefaultRootWindow(m_typing);
    const Pixmap empty = XCreatePixmap(m_typing, root, 1, 1, 1);
    XColor black{};
    const Cursor invisible = XCreatePixmapCursor(m_typing, empty, empty, &black, &black, 0, 0);
    XFreePixmap(m_typing, empty);
    // Also for the root window itself, should the grab ever end.
    XIDefineCursor(m_typing, m_devices.pointer, root, invisible);
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> nothing{};
    XIEventMask mask{m_devices.pointer, static_cast<int>(nothing.size()), nothing.data()};
    const int grabbed = XIGrabDevice(m_typing, m_devices.pointer, root, CurrentTime, invisible,
                                     XIGrabModeAsync, XIGrabModeAsync, False, &mask);
    XFreeCursor(m_typing, invisible);
    const int code = m_typing_errors.sync();
    if (grabbed != GrabSuccess || code != 0) {
        return fail(fmt::format("cannot hide the cursor of our own pointer (grab status {}, {})",
                                grabbed, code != 0 ? error_text(code) : "no error"));
    }
    return {};
}

Status OwnKeyboard::copy_core_keymap() {
    XkbDescPtr map = XkbGetMap(m_core, XkbAllMapComponentsMask, XkbUseCoreKbd);
    if (map == nullptr) {
        return fail("cannot read the core keyboard's keymap");
    }
    for (const int device : {m_devices.keyboard, m_devices.xtest_keyboard}) {
        map->device_spec = static_cast<unsigned short>(device);
        XkbSetMap(m_core, XkbAllMapComponentsMask, map);
    }
    XkbFreeKeyboard(map, 0, True);
    if (const int code = m_core_errors.sync(); code != 0) {
        return fail("cannot give our own keyboard the core keymap: " + error_text(code));
    }
    return {};
}

Status OwnKeyboard::follow_focus() {
    // The focus window can go away between the question and the focus request: ask again.
    int code = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        Window focus = None;
        int revert = 0;
        XGetInputFocus(m_core, &focus, &revert);
        const Window root = DefaultRootWindow(m_core);
        const std::optional<PointerPlace> pointer = pointer_in(m_core, root);
        Window target = focus;
        if (focus == None || focus == PointerRoot) {
            // Our pointer never moves by itself, so focus-follows-pointer on it would stay
            // wherever the user's pointer was last time.
            target = pointer && pointer->child != None ? pointer->child : root;
        }
        if (pointer) {
            XIWarpPointer(m_typing, m_devices.pointer, None, root, 0, 0, 0, 0, pointer->x,
                          pointer->y);
        }
        XISetFocus(m_typing, m_devices.keyboard, target, CurrentTime);
        code = m_typing_errors.sync();
        if (code == 0) {
            return {};
        }
    }
    return fail("cannot focus our own keyboard on the focused window: " + error_text(code));
}

Status OwnKeyboard::release_held_keys() {
    auto down_keys = [&] {
        std::array<char, 32> keys{};
        XQueryKeymap(m_typing, keys.data());
        std::vector<unsigned> down;
        for (unsigned keycode = 8; keycode < 256; ++keycode) {
            if ((keys[keycode / 8] >> (keycode % 8)) & 1) {
                down.push_back(keycode);
            }
        }
        return down;
    };
    for (const unsigned keycode : down_keys()) {
        XTestFakeKeyEvent(m_typing, keycode, False, CurrentTime);
    }
    // A release the server refuses shows as a key still down, which is reported below.
    (void)m_typing_errors.sync();
    const std::vector<unsigned> still = down_keys();
    if (!still.empty()) {
        return fail(fmt::format("keys still down: {}", fmt::join(still, ", ")));
    }
    return {};
}

} // namespace quorvel::platform::x11
