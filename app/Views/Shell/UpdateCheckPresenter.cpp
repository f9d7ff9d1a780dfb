/*
 * Turns the update controller's state into the check dialog's text. setController wires the
 * controller's outcome and availability signals onto changed, and each property reads the
 * controller afresh. checking means the controller cannot start a check now; message and
 * downloadURL combine that with the last outcome.
 */
#include "UpdateCheckPresenter.h"

void UpdateCheckPresenter::setController(KIVUpdateController* controller) {
    if (controller_ == controller) return;
    // Drops every connection from the old controller to this object before switching.
    if (controller_) disconnect(controller_, nullptr, this, nullptr);
    controller_ = controller;
    if (controller_) {
        connect(controller_, &KIVUpdateController::lastOutcomeChanged, this, &UpdateCheckPresenter::changed);
        connect(controller_, &KIVUpdateController::canCheckForUpdatesChanged, this, &UpdateCheckPresenter::changed);
    }
    // Emitted even when the controller is cleared, so bindings fall back to the values shown
    // without one.
    emit changed();
}

bool UpdateCheckPresenter::checking() const { return controller_ && !controller_->canCheckForUpdates(); }

QString UpdateCheckPresenter::messageFor(const std::optional<UpdateCheckOutcome>& outcome, bool checking) {
    // No outcome yet, for example before the first check ends, reads as checking too.
    if (checking || !outcome) return QStringLiteral("Checking for updates...");
    switch (outcome->kind) {
        case UpdateCheckOutcome::Kind::upToDate:
            return QStringLiteral("KIV is up to date.");
        case UpdateCheckOutcome::Kind::updateAvailable: {
            const QString version = outcome->result ? outcome->result->latestVersion : QString();
            return version.isEmpty() ? QStringLiteral("A new version of KIV is available.")
                                     : QStringLiteral("KIV %1 is available.").arg(version);
        }
        case UpdateCheckOutcome::Kind::failed:
            // A failure without error text still shows the prefix, followed by nothing.
            return QStringLiteral("The update check failed: %1").arg(outcome->errorText.value_or(QString()));
    }
    return {};
}

QString UpdateCheckPresenter::message() const {
    // Without a controller the dialog shows the checking text.
    if (!controller_) return messageFor(std::nullopt, true);
    return messageFor(controller_->lastOutcome(), checking());
}

QString UpdateCheckPresenter::downloadURL() const {
    // No link while a check runs, so a previous outcome's address stays hidden until the new check
    // ends.
    if (!controller_ || checking() || !controller_->lastOutcome()) return {};
    const UpdateCheckOutcome& outcome = *controller_->lastOutcome();
    if (outcome.kind != UpdateCheckOutcome::Kind::updateAvailable || !outcome.downloadURL) return {};
    return outcome.downloadURL->toString();
}
