/*
 * open() emits the section's text through one static instance; sectionOf() reads it back,
 * defaulting to settings.
 */
#include "Support/KIVSettingsWindow.h"

KIVSettingsWindow& KIVSettingsWindow::instance() {
    static KIVSettingsWindow window;
    return window;
}

void KIVSettingsWindow::open(AppSection section) {
    emit instance().sectionRequested(QVariantMap{{QStringLiteral("section"), rawValue(section)}});
}

AppSection KIVSettingsWindow::sectionOf(const QVariantMap& userInfo) {
    const QVariant value = userInfo.value(QStringLiteral("section"));
    // A value that is not text, such as a number, falls back to settings without conversion.
    if (value.typeId() != QMetaType::QString) return AppSection::settings;
    return fromRawValue<AppSection>(value.toString()).value_or(AppSection::settings);
}
