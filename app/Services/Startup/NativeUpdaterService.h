#pragma once

#include "Services/Startup/KIVUpdateController.h"

#include <QObject>

// What the application menu and the sidebar need of the update-check wrapper: whether a
// user-started check can run now. Checks start through the wrapper's controller.
class NativeUpdaterService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)

public:
    using QObject::QObject;
    virtual bool canCheckForUpdates() const = 0;

signals:
    void canCheckForUpdatesChanged();
};

// The wrapper around the update controller: starts the controller's updater when it is
// created and mirrors the controller's flag. The published flag is false at creation and
// follows the controller one main-loop turn after each change (the first one included),
// read at that moment, the way a key-value observation hops to the main thread.
class StandardUpdaterService : public NativeUpdaterService {
    Q_OBJECT
    Q_PROPERTY(KIVUpdateController* updaterController READ updaterController CONSTANT)

public:
    explicit StandardUpdaterService(KIVAPIClient api, QObject* parent = nullptr);

    bool canCheckForUpdates() const override { return canCheckForUpdates_; }
    KIVUpdateController* updaterController() const { return controller_; }

private:
    void scheduleMirror();

    KIVUpdateController* controller_;
    bool canCheckForUpdates_ = false;
};
