/*
 * Turns a shortcut value from QML into the platform's display text for menu hints.
 */
#include "Views/Shell/KIVMenuPresenter.h"

#include <QKeySequence>

QString KIVMenuPresenter::shortcutText(const QVariant& shortcut) {
    QKeySequence sequence;
    if (shortcut.metaType() == QMetaType::fromType<QKeySequence>()) {
        sequence = shortcut.value<QKeySequence>();
    } else if (shortcut.typeId() == QMetaType::QString) {
        sequence = QKeySequence::fromString(shortcut.toString(), QKeySequence::PortableText);
    } else if (shortcut.canConvert<int>() && shortcut.toInt() > 0) {
        sequence = QKeySequence(QKeySequence::StandardKey(shortcut.toInt()));
    }
    // Anything else, or a number of zero or less, leaves the sequence empty, which gives empty
    // text.
    return sequence.toString(QKeySequence::NativeText);
}
