#pragma once

#include "common/exitstatus.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarn::ctl {

// The program's name, as its messages, usage lines and --version show it.
inline const QString ProgramName = QStringLiteral("tarnctl");

// The documented exit status of every subcommand.
using enum common::ExitStatus;

// Why a subcommand failed: a sentence that names the module, and the step it failed at (one of
// the names in steps.h), for scripts that act on it.
struct Failure {
    QString message;
    QString step;
};

// What one module's run wrote when it runs as one of several: its result lines, its document,
// and its failure, for the fleet's output to gather (fleetrunner.h).
struct ModuleOutput {
    QStringList lines;
    std::optional<QJsonObject> document;
    std::optional<Failure> failure;
};

// One run of a subcommand: its parsed command line, the options every subcommand has, and the
// three outputs (results on standard output, messages on standard error, progress on standard
// error only when it is a terminal).
class Invocation {
public:
    Invocation(QString command, QCommandLineParser &parser, int defaultTimeoutMs);

    // Whether the raw arguments ask for JSON: known before they are parsed, so that a usage error
    // of the parser itself still gets its document.
    static bool jsonAsked(const QStringList &arguments);
    void setJson(bool json) { m_json = json; }
    const QString &command() const { return m_command; }
    QCommandLineParser &parser() { return m_parser; }
    QStringList positional() const { return m_parser.positionalArguments(); }
    bool json() const { return m_json; }
    bool verbose() const { return m_verbose; }
    // Milliseconds any one wait on a module may last.
    int timeoutMs() const { return m_timeoutMs; }
    // False, with the usage message written, when the common options are wrong.
    bool readCommonOptions();

    // A usage error: the message, a pointer to --help, and ExitUsage. With --json, standard
    // output gets {"address", "error": {"message", "step": "usage"}} too.
    int usage(const QString &message) const;
    // A module address from the command line, in plain dotted form ("192.168.001.050" is
    // 192.168.1.50); nothing, with the usage error naming the text written, for any other text.
    std::optional<QString> moduleAddress(const QString &text) const;
    // The module a single-module subcommand works on; every JSON document, a failure's included,
    // carries it under "address" (null before it is known).
    void setAddress(const QString &address) { m_address = address; }
    const QString &address() const { return m_address; }
    // A failure: the message on standard error and ExitFailed. With --json, standard output gets
    // `document` (what the subcommand knows so far, may be empty) with "address" and
    // "error": {"message", "step"} added, so a script always has a document to read.
    int fail(const Failure &failure, QJsonObject document = {}) const;
    int fail(const QString &message, const QString &step) const { return fail(Failure{message, step}); }
    void message(const QString &text) const;
    void progress(const QString &text) const;
    void result(const QString &line) const;
    void resultJson(const QJsonObject &object) const;

    static bool stderrIsTerminal();

    // The same run for one module of several: results and failures go to `output` (messages
    // still to standard error, as they come), and a usage error found at this module (a value
    // it cannot take) is its failure.
    Invocation forModule(const QString &address, ModuleOutput &output) const;

private:
    QString m_command;
    QCommandLineParser &m_parser;
    int m_defaultTimeoutMs;
    bool m_json = false;
    bool m_verbose = false;
    int m_timeoutMs = 0;
    QString m_address;
    ModuleOutput *m_output = nullptr;
};

// The options every subcommand takes, added to its parser.
void addCommonOptions(QCommandLineParser &parser);

// The one shape of an error in tarnctl's JSON, wherever it stands (a failure's "error", a
// module's in flash, each of scan's "errors"): {"message", "step"}, the step one of steps.h.
QJsonObject errorJson(const Failure &failure);
// `document` with "address" (null when empty, unless the document has one) and "error":
// errorJson(failure): the shape of every failure's document.
QJsonObject failureDocument(QJsonObject document, const QString &address, const Failure &failure);
// A usage error before any subcommand runs (no command, an unknown one): the message on standard
// error, and with `json` its document on standard output.
int usageBeforeCommand(const QString &message, bool json);

} // namespace tarn::ctl
