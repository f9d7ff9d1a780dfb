#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

// The window's menus: the hint of an item's keyboard shortcut, as the desktop writes it.
class KIVMenuPresenter : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(MenuPresenter)

public:
    using QObject::QObject;

    // An action's shortcut as QML holds it (a key sequence, its text, or a standard key) in
    // the desktop's words ("Ctrl+Q"); empty for none.
    Q_INVOKABLE static QString shortcutText(const QVariant& shortcut);
};
