// The key the upgrader's lab test answers its boxes with, as a window on a private X server
// receives it: in the window named and no other, after that window took the focus from another,
// and as the server's own input. An event that carries the "sent" flag of SendEvent is one a
// client may ignore, and the Qt box did on a fresh machine.
#include "xkeypress.h"

#include "support/netlab.h"

#include <QStandardPaths>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr int WaitMs = 10000;
constexpr std::uint8_t SentFlag = 0x80; // set in response_type by SendEvent
constexpr xcb_keysym_t ReturnKeysym = 0xff0d;

struct KeyEvent {
    std::uint8_t type;
    bool sent;
    xcb_window_t window;
    xcb_keycode_t keycode;
};

} // namespace

class TestXKeyPress : public QObject {
    Q_OBJECT

private:
    // A mapped top-level window titled `title` that listens to keys and focus changes.
    xcb_window_t makeWindow(const char *title)
    {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        const xcb_window_t window = xcb_generate_id(m_connection);
        const std::uint32_t events =
            XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_FOCUS_CHANGE;
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 200, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &events);
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(qstrlen(title)), title);
        xcb_map_window(m_connection, window);
        m_windows.push_back(window);
        return window;
    }

    // The first keysym of `keycode` in the server's keyboard mapping.
    xcb_keysym_t keysymOf(xcb_keycode_t keycode)
    {
        const std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> mapping(
            xcb_get_keyboard_mapping_reply(m_connection, xcb_get_keyboard_mapping(m_connection, keycode, 1), nullptr),
            &std::free);
        return mapping && mapping->keysyms_per_keycode > 0 ? xcb_get_keyboard_mapping_keysyms(mapping.get())[0]
                                                           : xcb_keysym_t{0};
    }

    // Waits for a round trip, so that every request made so far has been carried out.
    void sync() { std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }

    // The key events that reached this connection's windows until a release came.
    std::vector<KeyEvent> keyEventsUpToARelease()
    {
        std::vector<KeyEvent> keys;
        const bool released = QTest::qWaitFor(
            [&] {
                while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
                    const auto type = static_cast<std::uint8_t>(event->response_type & ~SentFlag);
                    if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
                        const auto *key = reinterpret_cast<const xcb_key_press_event_t *>(event);
                        keys.push_back({type, (event->response_type & SentFlag) != 0, key->event, key->detail});
                    }
                    std::free(event);
                }
                return !keys.empty() && keys.back().type == XCB_KEY_RELEASE;
            },
            WaitMs);
        if (!released)
            qWarning("no key release within %d ms", WaitMs);
        return keys;
    }

    QProcess m_xserver;
    QString m_display;
    xcb_connection_t *m_connection = nullptr;
    std::vector<xcb_window_t> m_windows; // of the current test function

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            QSKIP("no Xvfb: scripts/setup installs it");
        m_display = tarn::test::startXServer(m_xserver, WaitMs);
        QVERIFY2(!m_display.isEmpty(), "Xvfb did not start");
        m_connection = xcb_connect(m_display.toLocal8Bit().constData(), nullptr);
        QVERIFY(!xcb_connection_has_error(m_connection));
    }

    void cleanupTestCase()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
        tarn::test::stopProcess(m_xserver, WaitMs);
    }

    void cleanup()
    {
        for (const xcb_window_t window : m_windows)
            xcb_destroy_window(m_connection, window);
        m_windows.clear();
        sync();
    }

    void returnIsTypedIntoTheWindowNamed()
    {
        const xcb_window_t other = makeWindow("Tarn upgrader");
        const xcb_window_t box = makeWindow("ERROR");
        xcb_set_input_focus(m_connection, XCB_INPUT_FOCUS_POINTER_ROOT, other, XCB_CURRENT_TIME);
        sync();

        QVERIFY(tarn::test::pressReturnIn(m_display, QStringLiteral("ERROR")));
        const std::vector<KeyEvent> keys = keyEventsUpToARelease();
        QCOMPARE(keys.size(), std::size_t{2});
        QCOMPARE(keys[0].type, std::uint8_t{XCB_KEY_PRESS});
        QCOMPARE(keys[1].type, std::uint8_t{XCB_KEY_RELEASE});
        QCOMPARE(keysymOf(keys[0].keycode), ReturnKeysym);
        for (const KeyEvent &key : keys) {
            QVERIFY2(!key.sent, "the key came through SendEvent, not as the server's own input");
            QCOMPARE(key.window, box);
            QCOMPARE(key.keycode, keys[0].keycode);
        }
    }

    void noWindowOfThatName() { QVERIFY(!tarn::test::pressReturnIn(m_display, QStringLiteral("ERROR"))); }
};

QTEST_GUILESS_MAIN(TestXKeyPress)
#include "tst_xkeypress.moc"
