/*
 * Routes requests for a main-window section through one process-wide object. open packs the
 * section's text value into a map under sectionKey and emits it; requestedSection reads such a map
 * back.
 */
#include "Views/Shell/KIVSettingsWindow.h"

#include <QMetaType>

KIVSettingsWindow& KIVSettingsWindow::instance() {
    // A function-local static is built on the first call, so every caller shares this one object.
    static KIVSettingsWindow window;
    return window;
}

void KIVSettingsWindow::open(AppSection section) {
    emit sectionRequested(QVariantMap{{sectionKey, rawValue(section)}});
}

AppSection KIVSettingsWindow::requestedSection(const QVariant& userInfo) {
    if (userInfo.typeId() != QMetaType::QVariantMap) return AppSection::settings;
    const QVariant value = userInfo.toMap().value(sectionKey);
    // A number is not a text, even though it converts to one.
    if (value.typeId() != QMetaType::QString) return AppSection::settings;
    return fromRawValue<AppSection>(value.toString()).value_or(AppSection::settings);
}
