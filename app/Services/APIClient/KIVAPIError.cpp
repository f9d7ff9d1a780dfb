/*
 * Builds the API client's two errors; an HTTP failure keeps the bare server message and describes
 * itself with its status prefixed.
 */
#include "Services/APIClient/KIVAPIError.h"

KIVAPIError KIVAPIError::http(int status, QString message) {
    // Example: status 404 with message "not found" gives the description "HTTP 404: not found".
    QString text = QStringLiteral("HTTP ") + QString::number(status) + QStringLiteral(": ") + message;
    return KIVAPIError(Case::http, status, std::move(message), std::move(text));
}

KIVAPIError KIVAPIError::invalidResponse() {
    return KIVAPIError(Case::invalidResponse, 0, QString(),
                       QStringLiteral("Некорректный ответ API."));
}
