#include "xkeypress.h"

#include <QTest>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <memory>

namespace tarn::test {

namespace {

constexpr std::uint32_t ReturnKeysym = 0xff0d;

// xcb hands out replies from malloc that the caller must release with free, so the default deleter
// would be wrong.
struct Free {
    void operator()(void *p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, Free>;

// Asks only for an atom that exists already. If no client has made it the result is XCB_ATOM_NONE,
// the title read through it is empty, and findWindow falls back on WM_NAME.
xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(qstrlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The length of 256 counts units of four bytes, so at most 1024 bytes of the title arrive, enough
// to compare its start. The value has no terminator, hence the explicit length.
QString titleOf(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t property)
{
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr));
    if (!reply)
        return {};
    return QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(reply.get())),
                             xcb_get_property_value_length(reply.get()));
}

bool viewable(xcb_connection_t *connection, xcb_window_t window)
{
    const Reply<xcb_get_window_attributes_reply_t> reply(
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr));
    return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

// Looks at the direct children of the root only, so the titled window must not sit inside a window
// manager's frame. Unmapped windows are passed over even when their title fits.
xcb_window_t findWindow(xcb_connection_t *connection, xcb_window_t root, const QString &caption)
{
    const xcb_atom_t netWmName = atom(connection, "_NET_WM_NAME");
    const Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr));
    if (!tree)
        return XCB_WINDOW_NONE;
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        const xcb_window_t window = children[i];
        if (!viewable(connection, window))
            continue;
        if (titleOf(connection, window, netWmName).startsWith(caption)
            || titleOf(connection, window, XCB_ATOM_WM_NAME).startsWith(caption))
            return window;
    }
    return XCB_WINDOW_NONE;
}

// The reply is one flat table with perCode entries for each keycode. With a lowest keycode of 8
// and 7 entries per code, a match at index 196 is code 28 and keycode 36. Valid keycodes start at
// 8, so 0 can mean not found.
xcb_keycode_t keycodeOf(xcb_connection_t *connection, std::uint32_t keysym)
{
    const xcb_setup_t *setup = xcb_get_setup(connection);
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    const Reply<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
        connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, count), nullptr));
    if (!mapping)
        return 0;
    const xcb_keysym_t *keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int perCode = mapping->keysyms_per_keycode;
    for (int code = 0; code < count; ++code)
        for (int column = 0; column < perCode; ++column)
            if (keysyms[code * perCode + column] == keysym)
                return static_cast<xcb_keycode_t>(setup->min_keycode + code);
    return 0;
}

// Gives `window` the input focus and reads back that it has it: a key typed before then would
// go to whichever window held the focus.
bool focus(xcb_connection_t *connection, xcb_window_t window)
{
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    const Reply<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    return reply && reply->focus == window;
}

// The key pressed and released through the X test extension, as the server's own keyboard
// would: the server delivers it to the focus window like typed input. An event sent with
// SendEvent instead carries the "synthetic" flag, and a client may ignore it.
bool typeKey(xcb_connection_t *connection, xcb_keycode_t keycode)
{
    for (const std::uint8_t type : {std::uint8_t{XCB_KEY_PRESS}, std::uint8_t{XCB_KEY_RELEASE}}) {
        const Reply<xcb_generic_error_t> error(xcb_request_check(
            connection,
            xcb_test_fake_input_checked(connection, type, keycode, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0)));
        if (error)
            return false;
    }
    return true;
}

} // namespace

bool pressReturnIn(const QString &display, const QString &caption)
{
    xcb_connection_t *connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t *)> owner(connection, xcb_disconnect);
    if (xcb_connection_has_error(connection))
        return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_window_t window = findWindow(connection, root, caption);
    const xcb_keycode_t keycode = keycodeOf(connection, ReturnKeysym);
    if (window == XCB_WINDOW_NONE || keycode == 0)
        return false;
    const xcb_query_extension_reply_t *xtest = xcb_get_extension_data(connection, &xcb_test_id);
    if (!xtest || !xtest->present)
        return false;
    return focus(connection, window) && typeKey(connection, keycode);
}

QString startXServer(QProcess &server, int timeoutMs)
{
    // Xvfb picks a free display and writes its number once it takes connections: a display
    // chosen here could be another server's, or one whose socket file a killed server left.
    // -noreset: by default the server resets whenever its last client leaves, as each key press
    // does, and a program that connects during the reset is turned away.
    server.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"),
                  QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                  QStringLiteral("1024x768x24")});
    QByteArray announced;
    const bool started = QTest::qWaitFor(
        [&] {
            announced += server.readAllStandardOutput();
            return announced.contains('\n') || server.state() == QProcess::NotRunning;
        },
        timeoutMs);
    if (!started || !announced.contains('\n'))
        return {};
    return u':' + QString::fromLatin1(announced.trimmed());
}

} // namespace tarn::test
