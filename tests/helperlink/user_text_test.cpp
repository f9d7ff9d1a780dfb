/*
 * Checks KIVUserFacingText::status, which turns a helper or network message into the text shown to
 * the user, or into nothing. The table walks through ordered rules. Blank text and a bare "Status
 * refreshed." show nothing, installation notices are matched before command failures, and command
 * failures are matched before the socket, cancellation, not-found, timeout and lost-connection
 * rules. That order is why "Command failed: 404 page not found" gives the generic failure text.
 * Matching ignores letter case; a message no rule matches is only trimmed.
 */
#include "Support/KIVUserFacingText.h"

#include <gtest/gtest.h>

namespace {

// An absent input is a missing message; an absent expected value means nothing is shown.
struct TextCase {
    std::optional<QString> input;
    std::optional<QString> expected;
};

// Expected when a command failed because the helper's socket could not be connected, created or
// given a valid path.
const QString kStarting = QStringLiteral("Helper запускается...");
// Expected for every other command failure, including read and write errors, daemon error lines
// and text that a later rule would otherwise match.
const QString kFailed = QStringLiteral("Не удалось выполнить команду VPN.");

}  // namespace

TEST(UserFacingTextTest, OrderedRules) {
    // Rows follow the order of the rules they exercise. The "Again" row shows that "Status
    // refreshed." is hidden only when it is the whole trimmed message.
    const TextCase cases[] = {
        // Nothing to show.
        {std::nullopt, std::nullopt},
        {QString(""), std::nullopt},
        {QString(" \n\t \r\n"), std::nullopt},
        {QString("Status refreshed."), std::nullopt},
        {QString("  STATUS REFRESHED.\n"), std::nullopt},
        {QString("Status refreshed. Again"), QString("Status refreshed. Again")},
        // Rule 2 and 3.
        {QString("Helper status unavailable: timeout"), QString("Проверяем helper...")},
        {QString("adminInstallRequired"), QString("Helper установится при первом подключении.")},
        {QString("VPN helper требует установки. Пароль администратора понадобится только при "
                 "подключении или установке пакета."),
         QString("Helper установится при первом подключении.")},
        {QString("Command failed: VPN helper требует установки."),
         QString("Helper установится при первом подключении.")},
        // Command failures: rules 4 and 5.
        {QString("Command failed: could not connect to helper socket (Connection refused)"), kStarting},
        {QString("Command failed: could not connect to helper socket (No such file or directory)"),
         kStarting},
        {QString("Command failed: could not create Unix socket"), kStarting},
        {QString("Command failed: invalid helper socket path"), kStarting},
        {QString("Command failed: could not read helper response"), kFailed},
        {QString("Command failed: could not write helper command"), kFailed},
        {QString("Command failed: error: Network error: operation already in progress\n"), kFailed},
        {QString("COMMAND FAILED: the request was cancelled"), kFailed},
        {QString("Command failed: 404 page not found"), kFailed},
        // Later rules.
        {QString("Socket is not connected"), QString("Обновляем состояние подключения...")},
        {QString("the socket not connected yet"), QString("Обновляем состояние подключения...")},
        {QString("The request was cancelled."), std::nullopt},
        {QString("Operation Canceled"), std::nullopt},
        {QString("HTTP 404: 404 page not found"), QString("Сервис временно недоступен.")},
        {QString("Resource NOT FOUND"), QString("Сервис временно недоступен.")},
        {QString("The request Timed Out."), QString("Сеть отвечает медленно. Повторяем...")},
        {QString("gateway timeout"), QString("Сеть отвечает медленно. Повторяем...")},
        {QString("The network connection was lost."),
         QString("Соединение прервалось. Восстанавливаем...")},
        // Anything else, trimmed with its case kept.
        {QString(" VPN подключен.\n"), QString("VPN подключен.")},
        {QString("Подписка НЕАКТИВНА"), QString("Подписка НЕАКТИВНА")},
    };
    for (const TextCase& c : cases) {
        // An absent input is traced as <absent>, so each failing row can be found by its text.
        SCOPED_TRACE(c.input.value_or("<absent>").toStdString());
        EXPECT_EQ(KIVUserFacingText::status(c.input), c.expected)
            << "got " << KIVUserFacingText::status(c.input).value_or("<absent>").toStdString();
    }
}
