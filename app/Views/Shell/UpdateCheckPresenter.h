#pragma once

#include "Services/Startup/KIVUpdateController.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

// What the "Check for Updates..." dialog says about the update controller's latest check.
class UpdateCheckPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(KIVUpdateController* controller READ controller WRITE setController NOTIFY changed)
    Q_PROPERTY(bool checking READ checking NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    // Empty unless an update is available and the service offered a usable address.
    Q_PROPERTY(QString downloadURL READ downloadURL NOTIFY changed)

public:
    using QObject::QObject;

    KIVUpdateController* controller() const { return controller_; }
    void setController(KIVUpdateController* controller);

    bool checking() const;
    QString message() const;
    QString downloadURL() const;

    // The dialog's text for an outcome; "Checking for updates..." while none is known yet.
    static QString messageFor(const std::optional<UpdateCheckOutcome>& outcome, bool checking);

signals:
    void changed();

private:
    QPointer<KIVUpdateController> controller_;
};
