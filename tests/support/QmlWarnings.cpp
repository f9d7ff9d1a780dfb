/*
 * Installs a Qt message handler that reports each warning from QML or JavaScript as a test failure
 * and still passes every message on to the handler installed before it. isQmlWarning judges by
 * severity, category, source file and the shape of the message.
 */
#include "QmlWarnings.h"

#include <QLatin1StringView>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace qmlwarnings {
namespace {

QtMessageHandler previousHandler = nullptr;

void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (isQmlWarning(type, context, message)) ADD_FAILURE() << "QML warning: " << message.toStdString();
    if (previousHandler) previousHandler(type, context, message);
}

}  // namespace

bool isQmlWarning(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtDebugMsg || type == QtInfoMsg) return false;
    const QLatin1StringView category(context.category ? context.category : "");
    if (category == QLatin1StringView("qml") || category == QLatin1StringView("js") ||
        category.startsWith(QLatin1StringView("qt.qml"))) {
        return true;
    }
    const QLatin1StringView file(context.file ? context.file : "");
    if (file.endsWith(QLatin1StringView(".qml")) || file.endsWith(QLatin1StringView(".js"))) return true;
    // Matches messages that start with a place, such as "Main.qml:12:5: " or "<Unknown File>: ",
    // with up to two numbers after the file.
    static const QRegularExpression place(QStringLiteral(R"(^(\S+\.(qml|js)|<Unknown File>)(:\d+){0,2}: )"));
    return place.match(message).hasMatch() || message.startsWith(QLatin1StringView("QQmlComponent:")) ||
           message.startsWith(QLatin1StringView("QQmlExpression:"));
}

void failTestsOnQmlWarnings() {
    previousHandler = qInstallMessageHandler(handle);
}

}  // namespace qmlwarnings
