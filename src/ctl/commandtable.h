#pragma once

#include <QString>
#include <QStringList>

#include <limits>
#include <optional>
#include <vector>

class QCommandLineParser;

namespace tarn::ctl {

class Invocation;

// What a subcommand's positional arguments are, checked before it runs (a wrong shape is a usage
// error, before anything is sent).
struct Shape {
    enum class Modules {
        None, // no module address: the subcommand reads its own arguments
        One,  // the first argument is one module's address
        Many, // every argument is a module address, none named twice
    };
    Modules modules = Modules::None;
    // How many positional arguments, the addresses included.
    qsizetype fewest = 0;
    qsizetype most = std::numeric_limits<qsizetype>::max();
    // The usage error when their number (or `then`) does not fit.
    QString wrongCount;
    // When more than the address is given, the word that must follow it, with at least one
    // argument after it (io: ADDR, or ADDR set NAME=VALUE...).
    QString then;
    // For a subcommand without a JSON form: the usage error for --json.
    QString noJson;
};

// What the shape's check hands a subcommand: the module address(es) in plain dotted form, and
// the positional arguments after them.
struct Arguments {
    QString address;       // Shape::Modules::One (also the invocation's address)
    QStringList addresses; // Shape::Modules::Many
    QStringList rest;
};

using RunFunction = int (*)(Invocation &, const Arguments &);
using OptionsFunction = void (*)(QCommandLineParser &);

// One subcommand: how it is called, what it does, the options it adds to the common ones, and
// the function that runs it. The table in commandtable.cpp lists them all, in the order the
// overview shows them; each command file registers its functions under the name.
struct Command {
    QString name;
    QString arguments; // the synopsis after the name
    QString summary;   // one line for the overview
    QString details;   // the rest of its --help: behaviour and JSON shape
    int defaultTimeoutMs = 5000;
    Shape shape;
    OptionsFunction addOptions = nullptr;
    RunFunction run = nullptr;
};

// A command file's entry points, registered under its subcommand's name by a namespace-scope
// object of this type: `const CommandRegistration registered{"info", runInfo};`.
struct CommandRegistration {
    CommandRegistration(const char *name, RunFunction run, OptionsFunction addOptions = nullptr);
};

const std::vector<Command> &commandTable();
const Command *findCommand(const QString &name);
QString overviewText();
QString commandHelp(const Command &command, const QCommandLineParser &parser);
// The positional arguments checked against the command's shape, the module's address set on the
// invocation; nothing, with the usage error written, when they do not fit.
std::optional<Arguments> readArguments(const Command &command, Invocation &invocation);

} // namespace tarn::ctl
