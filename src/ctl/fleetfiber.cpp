#include "fleetfiber.h"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define TARN_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARN_FIBER_ASAN 1
#endif
#endif

#ifdef TARN_FIBER_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace tarn::ctl {

namespace {

// A subcommand's steps with Qt's calls under them; the sanitizers' frames need more. Pages are
// taken only as the stack reaches them.
#ifdef TARN_FIBER_ASAN
constexpr std::size_t StackSize = std::size_t{4} << 20;
#else
constexpr std::size_t StackSize = std::size_t{1} << 20;
#endif

thread_local Fiber *t_current = nullptr;

std::size_t pageSize()
{
    return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// The stacks of fibers that have ended, kept for the next: as many as ran at once, and no
// mapping, unmapping or fresh page per module.
struct Stack {
    void *mapping = nullptr; // a guard page below the stack, so that an overflow faults
    std::size_t size = 0;
};
thread_local std::vector<Stack> t_spareStacks;

Stack takeStack()
{
    if (!t_spareStacks.empty()) {
        const Stack stack = t_spareStacks.back();
        t_spareStacks.pop_back();
        return stack;
    }
    Stack stack{nullptr, StackSize + pageSize()};
    stack.mapping = ::mmap(nullptr, stack.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack.mapping == MAP_FAILED)
        throw std::bad_alloc();
    ::mprotect(stack.mapping, pageSize(), PROT_NONE);
    return stack;
}

} // namespace

struct Fiber::Context {
    ucontext_t fiber{};
    ucontext_t runner{};
    Stack stack;
    // The sanitizer's view of the two stacks across each switch.
    void *runnerFakeStack = nullptr;
    void *fiberFakeStack = nullptr;
    const void *runnerBottom = nullptr;
    std::size_t runnerSize = 0;

    char *stackBottom() const { return static_cast<char *>(stack.mapping) + pageSize(); }
    std::size_t stackSize() const { return stack.size - pageSize(); }
};

Fiber::Fiber(std::function<void()> body)
    : m_body(std::move(body))
    , m_context(std::make_unique<Context>())
{
    Context &c = *m_context;
    c.stack = takeStack();
    ::getcontext(&c.fiber);
    c.fiber.uc_stack.ss_sp = c.stackBottom();
    c.fiber.uc_stack.ss_size = c.stackSize();
    c.fiber.uc_link = nullptr;
    // makecontext passes int arguments only: the fiber's address in two halves.
    const auto self = reinterpret_cast<std::uintptr_t>(this);
    ::makecontext(&c.fiber, reinterpret_cast<void (*)()>(&Fiber::entry), 2, static_cast<unsigned int>(self >> 32),
                  static_cast<unsigned int>(self & 0xFFFFFFFFu));
}

Fiber::~Fiber()
{
    // A fiber is dropped only once it has ended: its stack holds nothing still referred to.
    t_spareStacks.push_back(m_context->stack);
}

Fiber *Fiber::current()
{
    return t_current;
}

void Fiber::entry(unsigned int high, unsigned int low)
{
    auto *fiber = reinterpret_cast<Fiber *>((std::uintptr_t{high} << 32) | low);
#ifdef TARN_FIBER_ASAN
    __sanitizer_finish_switch_fiber(nullptr, &fiber->m_context->runnerBottom, &fiber->m_context->runnerSize);
#endif
    try {
        fiber->m_body();
    } catch (...) {
        fiber->m_exception = std::current_exception();
    }
    fiber->m_finished = true;
    fiber->m_waitingFor = nullptr;
    fiber->switchToRunner();
    // Never resumed once finished.
    std::abort();
}

void Fiber::resume()
{
    if (m_finished)
        return;
    m_waitingFor = nullptr;
    Context &c = *m_context;
    Fiber *const outer = t_current;
    t_current = this;
#ifdef TARN_FIBER_ASAN
    __sanitizer_start_switch_fiber(&c.runnerFakeStack, c.stackBottom(), c.stackSize());
#endif
    ::swapcontext(&c.runner, &c.fiber);
#ifdef TARN_FIBER_ASAN
    __sanitizer_finish_switch_fiber(c.runnerFakeStack, nullptr, nullptr);
#endif
    t_current = outer;
    if (m_exception)
        std::rethrow_exception(std::exchange(m_exception, nullptr));
}

void Fiber::switchToRunner()
{
    Context &c = *m_context;
#ifdef TARN_FIBER_ASAN
    // A finished fiber's fake frames go with it.
    __sanitizer_start_switch_fiber(m_finished ? nullptr : &c.fiberFakeStack, c.runnerBottom, c.runnerSize);
#endif
    ::swapcontext(&c.fiber, &c.runner);
#ifdef TARN_FIBER_ASAN
    __sanitizer_finish_switch_fiber(c.fiberFakeStack, &c.runnerBottom, &c.runnerSize);
#endif
}

void Fiber::waitFor(std::function<bool()> ready)
{
    m_waitingFor = std::move(ready);
    switchToRunner();
}

} // namespace tarn::ctl
