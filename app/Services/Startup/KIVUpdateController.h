#pragma once

#include "Models/SupportRecords.h"
#include "Services/APIClient/KIVAPIClient.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <optional>

// What one update check found. The download address is offered only when the service gave
// an absolute http(s) URL with a host; nothing here downloads or runs anything.
struct UpdateCheckOutcome {
    enum class Kind { upToDate, updateAvailable, failed };

    Kind kind = Kind::upToDate;
    std::optional<AppUpdateCheckResult> result;
    std::optional<QUrl> downloadURL;
    std::optional<QString> errorText;

    // The service's download address when it may be offered to the user.
    static std::optional<QUrl> offeredDownloadURL(const QString& text);
    static UpdateCheckOutcome fromResult(AppUpdateCheckResult result);
    static UpdateCheckOutcome failure(QString errorText);

    // For views: "kind" ("upToDate", "updateAvailable", "failed"), "latestVersion",
    // "required", "downloadURL" and "errorText" (null when absent).
    QVariantMap toVariant() const;

    bool operator==(const UpdateCheckOutcome&) const = default;
};

// The application's own update controller, in place of a software-update framework: an
// updater that, once started, can run one user-started check at a time. A check asks the
// service's update-check operation and publishes its outcome. Main thread only.
class KIVUpdateController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
    // Null until a check has ended; else the map of UpdateCheckOutcome::toVariant().
    Q_PROPERTY(QVariant lastOutcome READ lastOutcomeValue NOTIFY lastOutcomeChanged)

public:
    // `startUpdater`: the updater starts at once; otherwise startUpdater() starts it.
    explicit KIVUpdateController(KIVAPIClient api, bool startUpdater = true, QObject* parent = nullptr);

    void startUpdater();
    // Started and no check running.
    bool canCheckForUpdates() const { return started_ && !checking_; }
    const std::optional<UpdateCheckOutcome>& lastOutcome() const { return lastOutcome_; }
    QVariant lastOutcomeValue() const { return lastOutcome_ ? QVariant(lastOutcome_->toVariant()) : QVariant(); }

    // The check-for-updates action: starts a check and returns at once; starts nothing while
    // a check cannot start. Every call is announced (checkRequested), so whoever shows the
    // outcome shows it for each way of asking.
    Q_INVOKABLE void checkForUpdates();
    // The same, awaitable: the outcome, or nothing when no check could start.
    QCoro::Task<std::optional<UpdateCheckOutcome>> check();

signals:
    void canCheckForUpdatesChanged();
    void lastOutcomeChanged();
    void checkRequested();

private:
    void setChecking(bool checking);
    void finish(UpdateCheckOutcome outcome);

    KIVAPIClient api_;
    bool started_ = false;
    bool checking_ = false;
    std::optional<UpdateCheckOutcome> lastOutcome_;
};
