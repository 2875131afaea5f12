#pragma once

#include "protocol/texts.h"

#include <QString>

#include <vector>

namespace tarn::sim {

// Adds and removes module addresses on the lab interface with iproute2 (`ip -batch -`, the
// commands on its standard input: no shell). Used only when tarnsim is told it owns the
// interface.
struct LabAddress {
    protocol::Ipv4Bytes address{};
    protocol::Ipv4Bytes mask{};
};

class LabAddresses {
public:
    explicit LabAddresses(QString interfaceName);

    bool add(const std::vector<LabAddress> &entries, QString *error) const;
    bool remove(const std::vector<LabAddress> &entries, QString *error) const;

    static int prefixLength(const protocol::Ipv4Bytes &mask);

private:
    bool run(const QString &verb, const std::vector<LabAddress> &entries, QString *error) const;

    QString m_interface;
};

} // namespace tarn::sim
