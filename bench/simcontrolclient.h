#pragma once

#include <QLocalSocket>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

// Pieces the benches that drive tarnsim share: its control socket, and the percentiles they
// print.
namespace tarn::bench {

// tarnsim's control socket: one command a line, one reply line each, read as they come.
class SimControlClient {
public:
    bool open(const QString &path)
    {
        m_socket.connectToServer(path);
        return m_socket.waitForConnected(5000);
    }
    void send(const QString &command)
    {
        m_socket.write((command + u'\n').toUtf8());
        m_socket.flush();
    }
    // Replies that were not "ok", for the report.
    int errors()
    {
        while (m_socket.canReadLine()) {
            const QByteArray line = m_socket.readLine().trimmed();
            if (line != "ok") {
                std::fprintf(stderr, "tarnsim control: %s\n", line.constData());
                ++m_errors;
            }
        }
        return m_errors;
    }

private:
    QLocalSocket m_socket;
    int m_errors = 0;
};

struct Figures {
    double p50 = 0, p99 = 0, max = 0;
};

// The nearest-rank percentiles of the samples.
inline Figures figuresOf(std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) {
        const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
        return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
    };
    return {at(0.5), at(0.99), values.back()};
}

} // namespace tarn::bench
