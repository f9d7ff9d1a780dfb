/*
 * Turns the service's update-check answer, or the error it threw, into an outcome and runs the
 * controller's checks. checkForUpdates starts check() without awaiting it. check() raises the
 * checking flag, awaits the request on its own copy of the client, builds an outcome and, if the
 * controller still exists, hands it to finish(). finish() stores and announces the outcome, then
 * lowers the flag. canCheckForUpdatesChanged fires only when started_ or checking_ actually change
 * the derived flag.
 */
#include "Services/Startup/KIVUpdateController.h"

#include "Support/KIVError.h"
#include "Support/WebAddress.h"

namespace {

// Each kind maps to the text views compare against; failed, and any value outside the enum, fall
// through to "failed".
QString kindText(UpdateCheckOutcome::Kind kind) {
    switch (kind) {
        case UpdateCheckOutcome::Kind::upToDate:
            return QStringLiteral("upToDate");
        case UpdateCheckOutcome::Kind::updateAvailable:
            return QStringLiteral("updateAvailable");
        case UpdateCheckOutcome::Kind::failed:
            break;
    }
    return QStringLiteral("failed");
}

}  // namespace

// An empty optional means the service's address is withheld from the user; the decision is left
// entirely to KIVWebAddress::openable.
std::optional<QUrl> UpdateCheckOutcome::offeredDownloadURL(const QString& text) {
    return KIVWebAddress::openable(text);
}

UpdateCheckOutcome UpdateCheckOutcome::fromResult(AppUpdateCheckResult result) {
    UpdateCheckOutcome outcome;
    outcome.kind = result.updateAvailable ? Kind::updateAvailable : Kind::upToDate;
    // The address is examined only when an update is offered, so an up-to-date result never
    // carries a downloadURL even if the service sent one.
    if (result.updateAvailable) outcome.downloadURL = offeredDownloadURL(result.downloadUrl);
    outcome.result = std::move(result);
    return outcome;
}

// A failed outcome has no result, so toVariant reports latestVersion as null and required as
// false.
UpdateCheckOutcome UpdateCheckOutcome::failure(QString errorText) {
    UpdateCheckOutcome outcome;
    outcome.kind = Kind::failed;
    outcome.errorText = std::move(errorText);
    return outcome;
}

QVariantMap UpdateCheckOutcome::toVariant() const {
    return {
        {QStringLiteral("kind"), kindText(kind)},
        {QStringLiteral("latestVersion"), result ? QVariant(result->latestVersion) : QVariant()},
        {QStringLiteral("required"), result ? result->required : false},
        {QStringLiteral("downloadURL"), downloadURL ? QVariant(*downloadURL) : QVariant()},
        {QStringLiteral("errorText"), errorText ? QVariant(*errorText) : QVariant()},
    };
}

KIVUpdateController::KIVUpdateController(KIVAPIClient api, bool startUpdater, QObject* parent)
    : QObject(parent), api_(std::move(api)) {
    if (startUpdater) this->startUpdater();
}

void KIVUpdateController::startUpdater() {
    // A second start emits nothing, so listeners see at most one change from here.
    if (started_) return;
    started_ = true;
    emit canCheckForUpdatesChanged();
}

void KIVUpdateController::checkForUpdates() {
    // Fire and forget: the outcome is published, and the task ends on its own.
    check();
    // Emitted even when check() started nothing because the updater is not started or a check is
    // already running.
    emit checkRequested();
}

QCoro::Task<std::optional<UpdateCheckOutcome>> KIVUpdateController::check() {
    // Returns before touching the flag, so a second call during a running check yields nullopt and
    // leaves the first check alone.
    if (!canCheckForUpdates()) co_return std::nullopt;
    setChecking(true);
    // The controller may go while the request runs; the frame then touches nothing of it.
    const QPointer<KIVUpdateController> self(this);
    // The awaited request runs on this frame-owned copy rather than on the controller's member,
    // which may be destroyed meanwhile.
    const KIVAPIClient api = api_;
    std::optional<UpdateCheckOutcome> outcome;
    try {
        AppUpdateCheckResult result = co_await api.appUpdateCheck();
        outcome = UpdateCheckOutcome::fromResult(std::move(result));
    } catch (const std::exception& error) {
        // Any std::exception becomes a failed outcome carrying its localized text, so the flag is
        // still lowered below.
        outcome = UpdateCheckOutcome::failure(localizedDescription(error));
    }
    // After the controller is destroyed nothing is published, and the caller gets nullopt rather
    // than the outcome.
    if (!self) co_return std::nullopt;
    finish(*outcome);
    co_return outcome;
}

void KIVUpdateController::setChecking(bool checking) {
    if (checking_ == checking) return;
    // The derived flag is compared before and after: with started_ true, going from not checking
    // to checking turns it from true to false and emits; with started_ false it stays false and
    // nothing is emitted.
    const bool could = canCheckForUpdates();
    checking_ = checking;
    if (could != canCheckForUpdates()) emit canCheckForUpdatesChanged();
}

void KIVUpdateController::finish(UpdateCheckOutcome outcome) {
    // The outcome is stored and announced before the flag drops, so a listener reacting to
    // canCheckForUpdatesChanged already sees the new outcome.
    lastOutcome_ = std::move(outcome);
    emit lastOutcomeChanged();
    setChecking(false);
}
