#pragma once

#include <QByteArray>
#include <QJsonObject>

namespace tarn::ctl {

// `object` as QJsonDocument(object).toJson(QJsonDocument::Indented) writes it, byte for byte,
// in a fraction of its time: a fleet's document runs to megabytes, and Qt's writer spends most
// of a many-module run on it.
QByteArray indentedJson(const QJsonObject &object);

} // namespace tarn::ctl
