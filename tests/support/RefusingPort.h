#pragma once

// A loopback port that refuses every connection for as long as this object lives. The socket
// is bound but never listens, so the port is held: a port merely closed again may be taken
// by a server another test starts meanwhile, and then answers.

#include <QString>
#include <QUrl>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

class RefusingPort {
public:
    RefusingPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~RefusingPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    quint16 port() const { return port_; }
    QString endpoint() const { return QStringLiteral("127.0.0.1:") + QString::number(port_); }
    QUrl url() const { return QUrl(QStringLiteral("http://") + endpoint()); }

private:
    int fd_ = -1;
    quint16 port_ = 0;
};
