// Who may ask the web view what: the address it listens on, the token asked
// beyond loopback, the Host a request names, and how often one address may
// ask. Plain functions and a plain class, so each rule is tested alone.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace web {

struct ListenAddress {
    QHostAddress host;
    quint16 port = 0;
    bool loopbackOnly() const { return host.isLoopback(); }
};

inline constexpr char kDefaultListen[] = "127.0.0.1:8047";

// "127.0.0.1:8047", "[::1]:8047", "0.0.0.0:80", "localhost:8047". None
// for anything else; *error says why, in a few words.
std::optional<ListenAddress> parseListenAddress(const QString &text, QString *error);

// The token given against the one in kelvara.conf, in time that does not
// depend on where they differ (both are hashed first, so not on their
// lengths either).
bool tokenMatches(const QByteArray &given, const QByteArray &expected);

// The token a request carries: "Authorization: Bearer T", else ?token=T.
QByteArray requestToken(const QByteArray &authorization, const QString &queryToken);

// A request with no token on a loopback address must name that address in
// its Host (127.0.0.1, localhost, [::1], with the port or not), so a page
// elsewhere cannot reach the view through a name made to point here.
bool hostIsLoopbackName(const QByteArray &host);

// A token bucket per client address: `perSecond` requests a second, with a
// burst of twice as many. Times are the caller's monotonic milliseconds.
class RateLimiter {
public:
    explicit RateLimiter(int perSecond) : m_perSecond(perSecond) {}
    bool allow(const QHostAddress &client, qint64 nowMs);
    int tracked() const { return int(m_buckets.size()); }

    static constexpr int kForgetAfter = 4096; // addresses kept before full ones are dropped

private:
    struct Bucket {
        double tokens = 0;
        qint64 atMs = 0;
    };
    void forgetFull(qint64 nowMs);

    int m_perSecond;
    QHash<QString, Bucket> m_buckets;
};

// The reverse proxies trusted to say whom they forward for ([web]
// trusted_proxies: addresses and ranges such as 10.0.0.0/8 or ::1).
class TrustedProxies {
public:
    TrustedProxies() = default;
    // What is neither an address nor a range goes into *bad, and is not trusted.
    static TrustedProxies parse(const QStringList &items, QStringList *bad);
    bool isEmpty() const { return m_ranges.isEmpty(); }
    bool contains(const QHostAddress &address) const;
    // The client a request stands for: from a trusted peer, the right-most
    // address of X-Forwarded-For (its headers in order) that is not itself a
    // trusted proxy, as nginx's real_ip_recursive takes it; the peer itself
    // otherwise. An entry that is no address ends the walk at the hop after it.
    QHostAddress clientOf(const QHostAddress &peer, const QList<QByteArray> &forwardedFor) const;

private:
    QList<std::pair<QHostAddress, int>> m_ranges;
};

} // namespace web
