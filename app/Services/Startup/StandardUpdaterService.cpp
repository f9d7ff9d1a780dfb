#include "Services/Startup/NativeUpdaterService.h"

#include <QMetaObject>

StandardUpdaterService::StandardUpdaterService(KIVAPIClient api, QObject* parent)
    : NativeUpdaterService(parent), controller_(new KIVUpdateController(std::move(api), true, this)) {
    // The initial value and every change after it reach the flag on a later turn; a wrapper
    // that is gone by then receives nothing (the context object ends the queued call).
    QObject::connect(controller_, &KIVUpdateController::canCheckForUpdatesChanged, this,
                     &StandardUpdaterService::scheduleMirror);
    scheduleMirror();
}

void StandardUpdaterService::scheduleMirror() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            const bool value = controller_->canCheckForUpdates();
            if (value == canCheckForUpdates_) return;
            canCheckForUpdates_ = value;
            emit canCheckForUpdatesChanged();
        },
        Qt::QueuedConnection);
}
