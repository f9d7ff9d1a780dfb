#pragma once

// Every QML warning fails the test that is running: a binding loop, a reference or type
// error in a binding, a property a view sets that does not exist. The warning is still
// printed. The GUI test main installs the check; view tests need nothing of their own.

#include <QMessageLogContext>
#include <QString>
#include <QtGlobal>

namespace qmlwarnings {

// Whether a message of Qt's log is a warning of the QML engine or of a view's script. The
// engine logs under its own categories ("qml", "js", "qt.qml.*") or, for the warnings of a
// view, with the view's file as the message's place and at the head of its text
// ("qrc:/qt/qml/KIV/Home/Page.qml:30:5: QML ListView: ...").
bool isQmlWarning(QtMsgType type, const QMessageLogContext& context, const QString& message);

// Installs the check for the rest of the process, before the previous handler (which still
// prints every message).
void failTestsOnQmlWarnings();

}  // namespace qmlwarnings
