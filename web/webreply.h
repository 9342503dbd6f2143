// One answer of the web view, before it goes out: status, type and body.
// The queries make them on the readers' threads; the server adds the
// headers every answer carries.
#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <utility>

namespace web {

struct WebReply {
    int status = 200;
    QByteArray mime = "text/plain; charset=utf-8";
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers; // beyond the usual ones

    static WebReply json(const QJsonObject &object)
    {
        return {200, "application/json", QJsonDocument(object).toJson(QJsonDocument::Compact), {}};
    }
    // A short text: the 400s, 404, 503 of the API.
    static WebReply text(int status, const QString &line) { return {status, "text/plain; charset=utf-8", line.toUtf8() + '\n', {}}; }
};

} // namespace web
