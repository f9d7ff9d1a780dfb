/*
 * Maps a raw helper or service text to a status line: blank text is dropped, the lowercase form is
 * matched against fixed fragments, and text that matches nothing passes through trimmed.
 */
#include "Support/KIVUserFacingText.h"

#include "Support/TextHelpers.h"

std::optional<QString> KIVUserFacingText::status(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    const QString trimmed = KIVText::trimmedWhitespaceAndNewlines(*text);
    if (trimmed.isEmpty()) return std::nullopt;

    // Matching uses the lowercase copy, so "Timed Out" matches too; only the trimmed text is ever
    // returned.
    const QString lower = KIVText::lowercased(trimmed);
    auto has = [&](const char16_t* fragment) { return lower.contains(QStringView(fragment)); };

    // The order matters: the first rule that matches decides.
    if (lower == u"status refreshed.") return std::nullopt;
    if (has(u"helper status unavailable")) return QStringLiteral("Проверяем helper...");
    if (has(u"admininstallrequired") || has(u"helper требует установки")) {
        return QStringLiteral("Helper установится при первом подключении.");
    }
    // Checked first, so "command failed: socket is not connected" becomes "Helper запускается..."
    // and never reaches the socket rule below.
    if (has(u"command failed")) {
        if (has(u"could not connect") || has(u"socket")) {
            return QStringLiteral("Helper запускается...");
        }
        return QStringLiteral("Не удалось выполнить команду VPN.");
    }
    if (has(u"socket is not connected") || has(u"socket not connected")) {
        return QStringLiteral("Обновляем состояние подключения...");
    }
    // Drops cancellations, so "VPN operation cancelled." yields nothing.
    if (has(u"cancelled") || has(u"canceled")) return std::nullopt;
    if (has(u"http 404") || has(u"404 page not found") || has(u"not found")) {
        return QStringLiteral("Сервис временно недоступен.");
    }
    if (has(u"timed out") || has(u"timeout")) {
        return QStringLiteral("Сеть отвечает медленно. Повторяем...");
    }
    if (has(u"network connection was lost")) {
        return QStringLiteral("Соединение прервалось. Восстанавливаем...");
    }
    return trimmed;
}
