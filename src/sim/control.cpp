/*
 * Lets another process on the same machine change a module's lines, analog values, warnings and
 * answering through one-line text commands on a local socket. The server gathers each client's
 * bytes into lines, hands a line to the function given at construction and writes back one line of
 * reply. The command side splits a line into words, finds the module by its address and the
 * command in one table, checks the argument count and the kind of device, then calls the table's
 * handler. Handlers check their arguments before they change the module. The path and inode
 * recorded while listening decide which socket file is deleted at the end.
 */
#include "control.h"

#include "core/module.h"

#include "protocol/dottedaddress.h"
#include "protocol/result.h"
#include "protocol/variables.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <span>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tarn::sim {

namespace {

using Checked = protocol::Result<std::size_t, std::string>;
using Words = std::span<const std::string_view>;

// The words are views into `line`, so the text behind it must outlive them. Runs of blanks count
// as one separator; an empty or blank line gives no words.
std::vector<std::string_view> wordsOf(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(" \t", at);
        if (start == std::string_view::npos)
            break;
        // The last word has no blank after it: find_first_of then returns npos, and the minimum
        // cuts that to the line's end.
        const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
        words.push_back(line.substr(start, end - start));
        at = end;
    }
    return words;
}

std::string quoted(std::string_view text)
{
    return "'" + std::string(text) + "'";
}

// Takes the whole text or nothing: "12x" stops before the end, "-1" has a sign that an unsigned
// parse refuses, and a number too large for unsigned sets an error code.
std::optional<unsigned> numberOf(std::string_view text)
{
    unsigned value = 0;
    const char *end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    if (text.empty() || result.ec != std::errc{} || result.ptr != end)
        return std::nullopt;
    return value;
}

// A number from `first` to `last`, as `what` (in the words of the grammar) takes it.
Checked indexOf(std::string_view text, unsigned first, unsigned last, std::string_view what)
{
    const auto value = numberOf(text);
    if (!value || *value < first || *value > last)
        return std::string(what) + " takes a number from " + std::to_string(first) + " to " + std::to_string(last)
            + ", not " + quoted(text);
    return std::size_t{*value};
}

protocol::Result<bool, std::string> onOffOf(std::string_view text)
{
    if (text == "on")
        return true;
    if (text == "off")
        return false;
    return quoted(text) + " is neither on nor off";
}

// Volts as a module's 16.16 values hold them.
protocol::Result<std::int32_t, std::string> voltsOf(std::string_view text)
{
    double volts = 0;
    const char *end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, volts);
    // from_chars also accepts "inf" and "nan", which no fixed-point value can hold, so finiteness
    // is tested apart.
    if (text.empty() || result.ec != std::errc{} || result.ptr != end || !std::isfinite(volts))
        return quoted(text) + " is not a number of volts";
    // The ends are what 32 bits hold after scaling: -32768 * 65536 is exactly the lowest int32,
    // while 32768 * 65536 would be one past the highest.
    if (volts < -32768.0 || volts > 32767.0)
        return quoted(text) + " V does not fit a module's 16.16 volts (-32768 to 32767)";
    // Rounds to the nearest 1/65536 V: "2.5" becomes 163840.
    return static_cast<std::int32_t>(std::lround(volts * protocol::Fixed16One));
}

using Reply = std::string;
const Reply Ok = "ok";

Reply failed(std::string why)
{
    return "error: " + std::move(why);
}

// Line N as the module has it (0-based).
Checked lineOf(const ControlTarget &target, std::string_view text)
{
    // Two checks with two messages: first the range that the grammar allows for boards at large,
    // then whether this very module has the line. The caller's "1" comes back as 0.
    auto line = indexOf(text, 1, static_cast<unsigned>(protocol::BoardLineCount), "line");
    if (!line)
        return line;
    if (!target.module.hasLine(*line - 1))
        return target.address + " has no line " + std::string(text);
    return *line - 1;
}

Reply setLine(const ControlTarget &target, Words arguments)
{
    const auto line = lineOf(target, arguments[0]);
    // Both arguments are parsed before either is judged, so a bad line number is reported ahead of
    // a bad state, and nothing is set unless both are good.
    const auto on = onOffOf(arguments[1]);
    if (!line)
        return failed(line.error());
    if (!on)
        return failed(on.error());
    target.module.setLine(*line, *on);
    return Ok;
}

Reply setDirection(const ControlTarget &target, Words arguments)
{
    const auto line = lineOf(target, arguments[0]);
    if (!line)
        return failed(line.error());
    if (arguments[1] != "input" && arguments[1] != "output")
        return failed(quoted(arguments[1]) + " is neither input nor output");
    // The module takes a flag that is true for input, so "output" passes false.
    target.module.setDirection(*line, arguments[1] == "input");
    return Ok;
}

Reply setAdc(const ControlTarget &target, Words arguments)
{
    // Converters are numbered from 0 in the command as in the module, so nothing is subtracted
    // here, unlike lines, analog inputs and outputs, which count from 1.
    const auto converter = indexOf(arguments[0], 0, static_cast<unsigned>(protocol::AdConverterCount - 1), "adc");
    if (!converter)
        return failed(converter.error());
    if (*converter >= target.module.adConverters())
        return failed(target.address + " has no A/D converter " + std::string(arguments[0]));
    const auto raw = indexOf(arguments[1], 0, protocol::AdFullScaleRaw, "an A/D raw value");
    if (!raw)
        return failed(raw.error());
    // The range check above, 0 to 65535, is what makes this narrowing lossless.
    target.module.setAdRaw(*converter, static_cast<std::uint16_t>(*raw));
    return Ok;
}

Reply setAnalog(const ControlTarget &target, Words arguments)
{
    const auto input = indexOf(arguments[0], 1, static_cast<unsigned>(protocol::AnalogInputCount), "analog");
    if (!input)
        return failed(input.error());
    const auto volts = voltsOf(arguments[1]);
    if (!volts)
        return failed(volts.error());
    target.module.setAnalog(*input - 1, *volts);
    return Ok;
}

// supply, threshold: a value in volts.
template <void (Module::*set)(std::int32_t)>
Reply setVolts(const ControlTarget &target, Words arguments)
{
    // The setter is a template argument, so each instance is a plain function with the same
    // signature as the other handlers and can stand in the command table.
    const auto volts = voltsOf(arguments[0]);
    if (!volts)
        return failed(volts.error());
    (target.module.*set)(*volts);
    return Ok;
}

// Joins the flags' keys from the protocol's own table, so that the error message and the help list
// the same names that the lookup accepts.
std::string warningNames(std::string_view separator)
{
    std::string names;
    for (const protocol::SupplyWarning &warning : protocol::SupplyWarnings)
        names.append(names.empty() ? "" : separator).append(warning.key);
    return names;
}

Reply setWarning(const ControlTarget &target, Words arguments)
{
    const auto flag = std::find_if(protocol::SupplyWarnings.begin(), protocol::SupplyWarnings.end(),
                                   [&](const protocol::SupplyWarning &warning) { return warning.key == arguments[0]; });
    if (flag == protocol::SupplyWarnings.end())
        return failed("no warning " + quoted(arguments[0]) + " (" + warningNames(", ") + ")");
    const auto on = onOffOf(arguments[1]);
    if (!on)
        return failed(on.error());
    // The module is given the flag's bit, not its place in the table: "low_voltage" passes 1 << 4,
    // which is 16.
    target.module.setWarning(flag->mask, *on);
    return Ok;
}

Reply setOutput(const ControlTarget &target, Words arguments)
{
    const auto output = indexOf(arguments[0], 1, static_cast<unsigned>(protocol::AnalogInputCount), "output");
    const auto on = onOffOf(arguments[1]);
    if (!output)
        return failed(output.error());
    if (!on)
        return failed(on.error());
    target.module.setOutput(*output - 1, *on);
    return Ok;
}

Reply setSilent(const ControlTarget &target, Words arguments)
{
    const auto on = onOffOf(arguments[0]);
    if (!on)
        return failed(on.error());
    target.module.setMainSilent(*on);
    return Ok;
}

// Each row holds the name, the argument grammar, a description, whether the command needs a box,
// and the handler. The grammar is shown to users and also sets how many arguments are required, so
// each argument must be a single word without blanks, as in "on|off". The array's size is written
// out: a new row needs a larger count, and a count above the rows would leave an entry with no
// handler.
constexpr std::array<ControlCommand, 9> Commands{{
    {"line", "N on|off", "N 1..19: an input's level, an output's state", false, setLine},
    {"direction", "N input|output", "N 1..19", false, setDirection},
    {"adc", "K RAW", "K 0..4, RAW 0..65535", false, setAdc},
    {"analog", "N VOLTS", "N 1..16", true, setAnalog},
    {"supply", "VOLTS", "", true, setVolts<&Module::setSupply>},
    {"warning", "FLAG on|off", "FLAG one of those below", true, setWarning},
    {"output", "N on|off", "N 1..16", true, setOutput},
    {"threshold", "VOLTS", "", true, setVolts<&Module::setThreshold>},
    {"silent", "on|off", "port 8010 stops or starts answering", false, setSilent},
}};

std::string commandNames()
{
    std::string names;
    for (const ControlCommand &command : Commands)
        names.append(names.empty() ? "" : ", ").append(command.name);
    return names;
}

} // namespace

// The table has static storage, so the span stays valid for the life of the program.
std::span<const ControlCommand> controlCommands()
{
    return Commands;
}

std::string controlHelp()
{
    const auto usage = [](const ControlCommand &command) {
        return "MODULE " + std::string(command.name) + " " + std::string(command.arguments);
    };
    // The widest usage has to be known before the first line is laid out, hence a pass of its own.
    std::size_t width = 0;
    for (const ControlCommand &command : Commands)
        width = std::max(width, usage(command).size());
    std::string help;
    for (const ControlCommand &command : Commands) {
        std::string line = "  " + usage(command);
        std::string what = command.boxOnly ? "box" : "";
        if (!command.description.empty())
            what.append(what.empty() ? "" : ", ").append(command.description);
        if (!what.empty()) {
            // Two blanks of indent and two of gap make the 4. The widest usage, "MODULE direction
            // N input|output", has 31 characters, so descriptions start after 35.
            line.resize(width + 4, ' ');
            line.append(what);
        }
        help.append(line).push_back('\n');
    }
    return help.append("  FLAG: ").append(warningNames(" | ")).append("\n");
}

std::string runControl(std::string_view line, const ModuleFinder &find)
{
    const std::vector<std::string_view> words = wordsOf(line);
    if (words.size() < 2)
        return failed("a command is MODULE COMMAND ARGUMENTS... (" + commandNames() + ")");
    const auto address = protocol::DottedAddressBytes(words[0]);
    // The parse result and the value inside it can each be empty; both must hold before the double
    // dereference below.
    if (!address || !*address)
        return failed(quoted(words[0]) + " is not an IPv4 address");
    Module *module = find(**address);
    if (!module)
        return failed("no module at " + std::string(words[0]));
    const auto command = std::find_if(Commands.begin(), Commands.end(),
                                      [&](const ControlCommand &each) { return each.name == words[1]; });
    if (command == Commands.end())
        return failed("unknown command " + quoted(words[1]) + " (" + commandNames() + ")");
    // The required count comes from the grammar: "N on|off" is two words, plus module and command
    // makes four. Handlers index their arguments without looking at the size, so this check must
    // come before the call.
    if (words.size() != wordsOf(command->arguments).size() + 2)
        return failed("usage: MODULE " + std::string(command->name) + " " + std::string(command->arguments));
    const ControlTarget target{*module, std::string(words[0])};
    // Commands not marked for the box run on either kind of device; there the handler asks the
    // module itself whether it has the line or converter.
    if (command->boxOnly && !module->isBox())
        return failed(std::string(command->name) + ": " + target.address + " is a board, not a box");
    return command->run(target, Words(words).subspan(2));
}

ControlServer::ControlServer(std::function<QString(const QString &line)> run, QObject *parent)
    : QObject(parent)
    , m_run(std::move(run))
    , m_server(new QLocalServer(this))
{
    connect(m_server, &QLocalServer::newConnection, this, &ControlServer::accept);
}

ControlServer::~ControlServer()
{
    // Stop accepting before the file goes, so no client is taken on during the teardown.
    m_server->close();
    removeSocketFile();
}

bool ControlServer::listen(const QString &path, QString *error)
{
    const QByteArray file = path.toLocal8Bit();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte stays free for the terminating NUL, which the zeroed address already supplies; an
    // empty path is refused too.
    if (file.isEmpty() || static_cast<std::size_t>(file.size()) >= sizeof address.sun_path) {
        *error = QStringLiteral("--control: the socket path must hold 1 to %1 bytes").arg(sizeof address.sun_path - 1);
        return false;
    }
    std::copy_n(file.constData(), file.size(), address.sun_path);
    const auto *name = reinterpret_cast<const sockaddr *>(&address);

    struct stat existing { };
    // lstat does not follow a symbolic link, so a link at the path counts as something other than
    // a socket and is left alone.
    if (::lstat(file.constData(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            *error = QStringLiteral("--control: %1 exists and is not a socket").arg(path);
            return false;
        }
        // A socket nobody listens at is what an earlier run left behind; one in use is not ours.
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Only a connection that succeeds proves a listener; any failure, that of making the probe
        // socket included, counts as not in use.
        const bool inUse = probe >= 0 && ::connect(probe, name, sizeof address) == 0;
        if (probe >= 0)
            ::close(probe);
        if (inUse) {
            *error = QStringLiteral("--control: another process listens at %1").arg(path);
            return false;
        }
        ::unlink(file.constData());
    }

    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        *error = QStringLiteral("--control: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // The file is made with the umask's mode: nobody but the owner may ever connect, not even
    // in the moment before a chmod.
    const mode_t umask = ::umask(0177);
    const bool bound = ::bind(descriptor, name, sizeof address) == 0;
    // Saved at once, because the calls that follow may overwrite errno.
    const int bindError = errno;
    ::umask(umask);
    struct stat made { };
    if (!bound || ::lstat(file.constData(), &made) != 0 || ::listen(descriptor, SOMAXCONN) != 0) {
        *error = QStringLiteral("--control: %1: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(bound ? errno : bindError)));
        ::close(descriptor);
        return false;
    }
    // Recorded before the Qt server takes over the descriptor, so that a failure there can already
    // remove the file just made.
    m_path = path;
    m_inode = static_cast<unsigned long>(made.st_ino);
    if (!m_server->listen(descriptor)) {
        *error = QStringLiteral("--control: %1: %2").arg(path, m_server->errorString());
        removeSocketFile();
        return false;
    }
    return true;
}

void ControlServer::removeSocketFile()
{
    // An empty path means there is no file to remove: listening never got that far, or the removal
    // was already done.
    if (m_path.isEmpty())
        return;
    const QByteArray file = m_path.toLocal8Bit();
    struct stat now { };
    // Another process may have replaced the file since; one with a different inode, or one that is
    // not a socket, stays.
    if (::lstat(file.constData(), &now) == 0 && S_ISSOCK(now.st_mode)
        && static_cast<unsigned long>(now.st_ino) == m_inode)
        ::unlink(file.constData());
    m_path.clear();
}

void ControlServer::accept()
{
    // One signal may stand for several waiting connections, so the queue is emptied each time.
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        if (m_clients.size() >= MaxClients) {
            // A refused client never enters the map, so its socket needs its own deletion. The
            // disconnect waits until the message has been written.
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            socket->write("error: too many control clients\n");
            socket->disconnectFromServer();
            continue;
        }
        // Entered before the signals are connected, since reading looks the client up and gives up
        // when it is missing.
        m_clients.emplace(socket, Client{});
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            m_clients.erase(socket);
            // Deleted later rather than at once: the disconnect can come from an abort while a
            // read of this same socket is still on the stack.
            socket->deleteLater();
        });
    }
}

// Complete lines are answered in order; a line too long for the buffer is answered once, when
// it overflows, and the rest of it up to its newline is dropped.
void ControlServer::read(QLocalSocket *socket)
{
    while (true) {
        // Looked up anew on each round: answering can abort the socket, which erases the client
        // and leaves an earlier reference dangling.
        const auto found = m_clients.find(socket);
        if (found == m_clients.end() || socket->state() != QLocalSocket::ConnectedState)
            return;
        Client &client = found->second;
        const qsizetype newline = client.pending.indexOf('\n');
        if (newline >= 0) {
            const QByteArray line = client.pending.left(newline);
            client.pending.remove(0, newline + 1);
            // The newline that ends an overlong line only clears the flag; its remains are not
            // run, and the next line is treated normally.
            if (!std::exchange(client.discarding, false))
                answer(socket, line);
            continue;
        }
        if (client.pending.size() > MaxLineLength) {
            client.pending.clear();
            // The flag was already set if a single line overflows again, so the error is sent just
            // once for it.
            if (!std::exchange(client.discarding, true))
                send(socket, QStringLiteral("error: a line holds at most %1 characters").arg(MaxLineLength));
            continue;
        }
        if (socket->bytesAvailable() <= 0)
            return;
        // The buffer holds at most MaxLineLength bytes here, so at least one is asked for. Reading
        // one past the limit is what lets the overflow test above fire.
        client.pending += socket->read(MaxLineLength + 1 - client.pending.size());
    }
}

void ControlServer::answer(QLocalSocket *socket, const QByteArray &line)
{
    // Drops one carriage return, so clients that end lines with CR LF work as well.
    send(socket, m_run(QString::fromUtf8(line.endsWith('\r') ? line.chopped(1) : line)));
}

void ControlServer::send(QLocalSocket *socket, const QString &reply)
{
    QByteArray bytes = reply.toUtf8();
    // A reply must stay on one line, or the client could not match replies to its commands.
    bytes.replace('\n', ' ');
    socket->write(bytes.append('\n'));
    // A client that sends commands but does not read the replies would make the write buffer grow
    // without end; past the limit it is cut off and the unsent bytes are lost.
    if (socket->bytesToWrite() > MaxPendingReply)
        socket->abort();
}

} // namespace tarn::sim
