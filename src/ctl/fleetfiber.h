#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>

namespace tarn::ctl {

// One module's run of a subcommand as a fiber: a stack of its own on the one thread, so that
// the subcommand reads as the steps it takes (open, exchange, read back) while many modules
// wait at once in one event loop. A fiber gives control back only where it waits (waitUntil);
// the runner resumes it once what it waits for holds.
class Fiber {
public:
    explicit Fiber(std::function<void()> body);
    ~Fiber();
    Fiber(const Fiber &) = delete;
    Fiber &operator=(const Fiber &) = delete;

    // From the runner: runs the body until it waits or ends. An exception the body let out is
    // thrown here.
    void resume();
    bool finished() const { return m_finished; }
    // Whether what the body waits for holds (true before it has begun).
    bool ready() const { return !m_waitingFor || m_waitingFor(); }

    // The fiber whose body is running; nullptr outside every fiber.
    static Fiber *current();
    // From within the body: gives control back until `ready` holds. `ready` is asked from the
    // runner, outside the fiber, after each round of events.
    void waitFor(std::function<bool()> ready);

private:
    struct Context;
    static void entry(unsigned int high, unsigned int low);
    void switchToRunner();

    std::function<void()> m_body;
    std::function<bool()> m_waitingFor;
    std::unique_ptr<Context> m_context;
    std::exception_ptr m_exception;
    bool m_finished = false;
};

} // namespace tarn::ctl
