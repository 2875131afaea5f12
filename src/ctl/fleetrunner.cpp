#include "fleetrunner.h"

#include "fleetfiber.h"

#include "common/openfiles.h"

#include <QCoreApplication>
#include <QJsonArray>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace tarn::ctl {

namespace {

// A module's connection and, while it resets, the probe that looks for it again; the rest is
// the program's own (standard streams, the event loop's descriptors).
constexpr std::size_t FilesPerModule = 2;
constexpr std::size_t FilesOfTheProgram = 32;

std::optional<int> readParallel(Invocation &invocation)
{
    QCommandLineParser &parser = invocation.parser();
    if (!parser.isSet(parallelOption()))
        return DefaultParallel;
    bool ok = false;
    const int parallel = parser.value(parallelOption()).toInt(&ok);
    if (!ok || parallel < 1) {
        invocation.usage(QStringLiteral("--parallel takes a number of modules from 1 on, not '%1'")
                             .arg(parser.value(parallelOption())));
        return std::nullopt;
    }
    return parallel;
}

// The open-file limit raised as far as the system lets this process; a usage error when even
// that is too low for `parallel` modules at once.
bool filesFor(const Invocation &invocation, int parallel)
{
    const std::size_t needed = static_cast<std::size_t>(parallel) * FilesPerModule + FilesOfTheProgram;
    const std::size_t soft = common::openFileLimit();
    if (soft == 0 || soft >= needed)
        return true;
    const std::size_t limit = common::raiseOpenFileLimit(needed).limit;
    if (limit >= needed)
        return true;
    invocation.usage(QStringLiteral("--parallel %1 needs %2 open files, and this process may open %3 (ulimit -n): "
                                    "give a smaller --parallel")
                         .arg(parallel)
                         .arg(static_cast<qulonglong>(needed))
                         .arg(static_cast<qulonglong>(limit)));
    return false;
}

// One module's run: its output, gathered while it runs, and its status once it has ended.
struct ModuleRun {
    QString address;
    ModuleOutput output;
    std::unique_ptr<Fiber> fiber;
    int status = ExitOk;
    bool done = false;
};

// The runs, --parallel at a time: the next begins as one ends. Each run waits in its own fiber;
// this loop runs the events and resumes the runs whose wait is over.
class FleetRunner {
public:
    FleetRunner(const Invocation &invocation, const QStringList &addresses, const ModuleWork &work, int parallel)
        : m_invocation(invocation)
        , m_work(work)
        , m_parallel(static_cast<std::size_t>(parallel))
    {
        for (const QString &address : addresses)
            m_runs.push_back(ModuleRun{address, {}, nullptr, ExitOk, false});
    }

    // Every run to its end; `ended` is told of each as it ends (in any order).
    void runAll(const std::function<void(std::size_t)> &ended)
    {
        while (m_next < m_runs.size() || !m_active.empty()) {
            startMore(ended);
            // A run resumed may end (a slot to fill) or end another's wait without an event:
            // the loop sleeps only once no run can go on.
            if (resumeReady(ended))
                continue;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    std::deque<ModuleRun> &runs() { return m_runs; }

private:
    void startMore(const std::function<void(std::size_t)> &ended)
    {
        while (m_active.size() < m_parallel && m_next < m_runs.size()) {
            const std::size_t index = m_next++;
            ModuleRun &run = m_runs[index];
            run.fiber = std::make_unique<Fiber>([this, &run] {
                Invocation module = m_invocation.forModule(run.address, run.output);
                run.status = m_work(module, run.address);
            });
            m_active.push_back(index);
            resume(index, ended);
            if (run.done)
                m_active.pop_back();
        }
    }

    // Resumes each run whose wait is over; whether there was one.
    bool resumeReady(const std::function<void(std::size_t)> &ended)
    {
        bool resumed = false;
        for (const std::size_t index : m_active) {
            if (m_runs[index].fiber->ready()) {
                resume(index, ended);
                resumed = true;
            }
        }
        std::erase_if(m_active, [this](std::size_t index) { return m_runs[index].done; });
        return resumed;
    }

    void resume(std::size_t index, const std::function<void(std::size_t)> &ended)
    {
        ModuleRun &run = m_runs[index];
        run.fiber->resume();
        if (!run.fiber->finished())
            return;
        run.fiber.reset();
        run.done = true;
        ended(index);
    }

    const Invocation &m_invocation;
    const ModuleWork &m_work;
    std::size_t m_parallel;
    std::deque<ModuleRun> m_runs;
    std::size_t m_next = 0;            // the first run not begun
    std::vector<std::size_t> m_active; // the runs begun and not ended
};

QString prefixed(const QString &address, const QString &line)
{
    const QString prefix = address + QStringLiteral(": ");
    return line.startsWith(prefix) ? line : prefix + line;
}

} // namespace

const QCommandLineOption &parallelOption()
{
    static const QCommandLineOption option(
        QStringLiteral("parallel"),
        QStringLiteral("Modules worked on at once, when several are named (default %1).").arg(DefaultParallel),
        QStringLiteral("n"));
    return option;
}

QString addressEntriesHelp()
{
    return QStringLiteral("ADDR... is one or more entries: an address, a range as scan sweeps it (10.20.0.0/24\n"
                          "without its network and broadcast addresses, 10.20.0.5-10.20.0.80), @FILE or @-\n"
                          "(standard input): one entry a line, blank lines and # comments skipped, or the JSON\n"
                          "document of a scan (its modules' addresses).\n"
                          "Each module is named once, in the order given.");
}

QString severalModulesHelp()
{
    return addressEntriesHelp()
        + QStringLiteral(
              " With one module the output is as\n"
              "described below. With several, --parallel at a time (default %1), each on its own\n"
              "connection: text, each module's lines prefixed with \"ADDR: \", \"ADDR: failed (STEP)\"\n"
              "for a module that failed, then \"N modules, N done, N failed: ADDR, ...\"; JSON,\n"
              "{\"modules\": [DOCUMENT, ...], \"summary\": {\"modules\": 3, \"done\": 2, \"failed\": [\"ADDR\"]}},\n"
              "each DOCUMENT the one module's below (a failure's with its \"error\"). Exit 1 when any\n"
              "module failed.")
              .arg(DefaultParallel);
}

int runOnModules(Invocation &invocation, const QStringList &addresses, const ModuleWork &work)
{
    const auto parallel = readParallel(invocation);
    if (!parallel)
        return ExitUsage;
    if (addresses.size() == 1)
        return work(invocation, addresses.first());
    if (!filesFor(invocation, std::min(*parallel, static_cast<int>(addresses.size()))))
        return ExitUsage;

    FleetRunner runner(invocation, addresses, work, *parallel);
    std::deque<ModuleRun> &runs = runner.runs();
    // Text goes out in the order named, as soon as every module before it has ended.
    std::size_t written = 0;
    const auto writeEnded = [&](std::size_t) {
        if (invocation.json())
            return;
        for (; written < runs.size() && runs[written].done; ++written) {
            ModuleRun &run = runs[written];
            for (const QString &line : std::as_const(run.output.lines))
                invocation.result(prefixed(run.address, line));
            if (run.status != ExitOk)
                invocation.result(
                    QStringLiteral("%1: failed (%2)")
                        .arg(run.address, run.output.failure ? run.output.failure->step : QStringLiteral("unknown")));
            run.output.lines.clear();
        }
    };
    runner.runAll(writeEnded);

    QStringList failed;
    QJsonArray documents;
    for (ModuleRun &run : runs) {
        if (run.status != ExitOk)
            failed.append(run.address);
        if (invocation.json()) {
            QJsonObject document = run.output.document.value_or(QJsonObject());
            if (!document.contains(QStringLiteral("address")))
                document.insert(QStringLiteral("address"), run.address);
            documents.append(document);
        }
    }
    const auto count = static_cast<int>(runs.size());
    if (invocation.json()) {
        invocation.resultJson({{QStringLiteral("modules"), documents},
                               {QStringLiteral("summary"),
                                QJsonObject{{QStringLiteral("modules"), count},
                                            {QStringLiteral("done"), count - static_cast<int>(failed.size())},
                                            {QStringLiteral("failed"), QJsonArray::fromStringList(failed)}}}});
    } else {
        QString summary =
            QStringLiteral("%1 modules, %2 done, %3 failed").arg(count).arg(count - failed.size()).arg(failed.size());
        if (!failed.isEmpty())
            summary += QStringLiteral(": ") + failed.join(QStringLiteral(", "));
        invocation.result(summary);
    }
    return failed.isEmpty() ? ExitOk : ExitFailed;
}

} // namespace tarn::ctl
