// One answer of the web view, before it goes out: status, type and body.
// The queries make them on the readers' threads; the server adds the
// headers every answer carries.
#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>
#include <utility>

#include <unistd.h>

namespace web {

// A file opened for an answer: its bytes go out as the client takes them,
// and the descriptor stays good if the file is removed meanwhile.
struct FileBody {
    int fd = -1;
    explicit FileBody(int descriptor) : fd(descriptor) {}
    FileBody(const FileBody &) = delete;
    FileBody &operator=(const FileBody &) = delete;
    ~FileBody()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

struct WebReply {
    WebReply() = default;
    WebReply(int status_, QByteArray mime_, QByteArray body_, QList<std::pair<QByteArray, QByteArray>> headers_ = {})
        : status(status_), mime(std::move(mime_)), body(std::move(body_)), headers(std::move(headers_))
    {
    }

    int status = 200;
    QByteArray mime = "text/plain; charset=utf-8";
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers; // beyond the usual ones
    // Instead of body: so many bytes of a file from an offset.
    std::shared_ptr<const FileBody> file;
    qint64 fileFirst = 0, fileLength = 0;

    static WebReply json(const QJsonObject &object)
    {
        return {200, "application/json", QJsonDocument(object).toJson(QJsonDocument::Compact), {}};
    }
    // A short text: the 400s, 404, 503 of the API.
    static WebReply text(int status, const QString &line) { return {status, "text/plain; charset=utf-8", line.toUtf8() + '\n', {}}; }
};

} // namespace web
