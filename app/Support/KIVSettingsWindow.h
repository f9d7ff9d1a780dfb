#pragma once

#include "Models/AppSection.h"

#include <QObject>
#include <QVariantMap>

// Carries a request to show one of the main window's sections from anywhere in the
// application (the application menu, the status item) to the window's content, which selects
// it. One object for the whole application instead of a notification centre; the request
// selects a section and never shows a hidden window. Main thread only.
class KIVSettingsWindow : public QObject {
    Q_OBJECT

public:
    static KIVSettingsWindow& instance();

    // Emits `sectionRequested` with the user information {"section": the section's text}.
    static void open(AppSection section);

    // The section a request names: its "section" value when that is the exact text of a
    // section; `settings` for no value, a value that is not text, or an unknown text.
    static AppSection sectionOf(const QVariantMap& userInfo);

signals:
    void sectionRequested(const QVariantMap& userInfo);

private:
    KIVSettingsWindow() = default;
};
