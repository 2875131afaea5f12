#pragma once

#include <QCommandLineOption>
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
        Many, // every argument is an entry of an address list (addresslist.h)
        List, // one or more modules as an address list, then the further arguments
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
    // List: how many arguments at the end follow the addresses (apply: its FILE). Otherwise
    // the addresses end at the first argument not written as an address-list entry.
    qsizetype trailing = 0;
};

// What the shape's check hands a subcommand: the module address(es) in plain dotted form, and
// the positional arguments after them.
struct Arguments {
    QString address;       // Shape::Modules::One, or List naming one module (also the invocation's address)
    QStringList addresses; // Shape::Modules::Many and List: in order, each once
    QStringList rest;
};

// The argument shapes of the table: no module (the subcommand reads its arguments itself), ...
inline constexpr qsizetype AnyCount = std::numeric_limits<qsizetype>::max();
Shape noModule(qsizetype fewest = 0, qsizetype most = AnyCount, const QString &wrongCount = {});
// ... one module and nothing else ("info takes one module address"), ...
Shape oneModule(const char *name, const QString &noJson = {});
// ... one module and further arguments, ...
Shape moduleAnd(qsizetype fewest, qsizetype most, const QString &wrongCount, const QString &then = {});
// ... one or more modules ("info takes one or more module addresses"), ...
Shape moduleList(const char *name);
// ... one or more modules and further arguments (counted as the addresses and one), the last
// `trailing` of them after the addresses whatever they look like, ...
Shape modulesAnd(qsizetype fewest, qsizetype most, const QString &wrongCount, const QString &then = {},
                 qsizetype trailing = 0);
// ... or one or more modules with nothing after them, for a subcommand that names each itself.
Shape modules(const QString &wrongCount);

using RunFunction = int (*)(Invocation &, const Arguments &);

// One subcommand: how it is called, what it does, the options it adds to the common ones, and
// the function that runs it. Each command file describes its own, options and texts together;
// the overview lists them in the order of commandtable.cpp.
struct Command {
    QString name;
    // The synopsis after the name, each option written as {its first name}: "ADDR [{hex}]" reads
    // "ADDR [--hex]", "[{boot}]" reads "[--boot FILE.bin]". Every option is in it, once.
    QString synopsis;
    QString summary; // one line for the overview
    QString details; // the rest of its --help: behaviour and JSON shape
    int defaultTimeoutMs = 5000;
    Shape shape;
    QList<QCommandLineOption> options;
    RunFunction run = nullptr;
};

// The synopsis of `command` with its options written out.
QString synopsisText(const Command &command);

// A command file's description of its subcommand, registered by a namespace-scope object of this
// type: `const CommandRegistration registered{describeInfo};`.
using DescribeFunction = Command (*)();
struct CommandRegistration {
    explicit CommandRegistration(DescribeFunction describe);
};

const std::vector<Command> &commandTable();
const Command *findCommand(const QString &name);
QString overviewText();
QString commandHelp(const Command &command, const QCommandLineParser &parser);
// The positional arguments checked against the command's shape, the module's address set on the
// invocation; nothing, with the usage error written, when they do not fit.
std::optional<Arguments> readArguments(const Command &command, Invocation &invocation);

} // namespace tarn::ctl
