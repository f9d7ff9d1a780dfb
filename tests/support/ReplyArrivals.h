#pragma once

// Bytes reaching the requests of the shared network session, as events a test can wait on:
// with a manual scheduler, a test moves time on only after a slow reply's next bytes have
// reached the client, so an idle time-out can never fire by accident.

#include "Services/APIClient/HttpTransport.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <memory>
#include <vector>

// The replies of the shared session still on their way.
inline QList<QNetworkReply*> openReplies() {
    QList<QNetworkReply*> open = HttpTransport::sharedSession().findChildren<QNetworkReply*>();
    open.removeIf([](QNetworkReply* r) { return r->isFinished(); });
    return open;
}

// How often each reply on its way has had new bytes for its reader. The transport's own
// handler runs first, so when a count grows the transport has taken the bytes (and renewed
// its idle time-out).
class ReplyArrivals {
public:
    // Counts for the replies open now (those to `path` only, when given), from zero.
    void watchOpenReplies(const QString& path = {}) {
        for (QNetworkReply* reply : openReplies()) {
            if (!path.isEmpty() && reply->url().path() != path) continue;
            auto count = std::make_shared<int>(0);
            counts_.push_back(count);
            QObject::connect(reply, &QNetworkReply::readyRead, reply, [count] { ++*count; });
        }
    }
    int watched() const { return int(counts_.size()); }
    std::vector<int> now() const {
        std::vector<int> out;
        for (const auto& c : counts_) out.push_back(*c);
        return out;
    }
    // Every reply watched has had news since `before`.
    bool eachGrewSince(const std::vector<int>& before) const {
        for (size_t i = 0; i < counts_.size(); ++i) {
            if (*counts_[i] <= before[i]) return false;
        }
        return true;
    }

private:
    std::vector<std::shared_ptr<int>> counts_;
};
