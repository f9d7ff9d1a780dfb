#pragma once

#include "Models/AppSection.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

// Carries a request to show one of the main window's sections from anywhere in the
// application (the application menu, the status item) to the window's content, which selects
// it. The sender needs no reference to the window: there is one object per process and the
// content listens to its signal. Main thread only.
class KIVSettingsWindow : public QObject {
    Q_OBJECT

public:
    // The key of the section's text value in a request's user information.
    static inline const QString sectionKey = QStringLiteral("section");

    static KIVSettingsWindow& instance();

    // Requests `section`: emits sectionRequested with {"section": its text value}. Selects the
    // section only; showing a hidden window is the sender's business.
    void open(AppSection section);

    // The section a request's user information names: its "section" value when that is the
    // exact text of a section; `settings` when the value is missing, not a text, or names no
    // section, and when there is no user information at all (a null or non-map value).
    static AppSection requestedSection(const QVariant& userInfo);

signals:
    void sectionRequested(QVariantMap userInfo);

private:
    KIVSettingsWindow() = default;
};
