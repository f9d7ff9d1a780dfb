/*
 * Computes what the support page shows around the transcript from plain flags and chat items. This
 * covers the connection text and colour, the empty-state hints, the reply notice, topic toggling,
 * the composer's send gate and outgoing message, and each bubble's colours, sizes, outline and
 * line spacing. Apart from the fixed topic list, nothing here keeps state. Bubble looks read the
 * item's sender, report flag and body colour, and subjects defer to SupportChatBuilder.
 */
#include "Views/Support/SupportPageRules.h"

#include "Support/TextHelpers.h"
#include "Views/Kit/KIVTheme.h"
#include "Views/Support/SupportChatBuilder.h"

#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>

using namespace KIVTheme;

namespace SupportPage {

// Built on the first call and returned by reference, so every caller shares one list.
const QStringList& topics() {
    static const QStringList list = {QStringLiteral("Не подключается"), QStringLiteral("Оплата"),
                                     QStringLiteral("Конфиг"), QStringLiteral("Скорость")};
    return list;
}

ConnectionStatus connectionStatus(bool signedIn, bool socketConnected, bool socketReconnecting) {
    QString text;
    // For the text, being signed out wins over any socket state, then connected, then
    // reconnecting. For example, signed in, not connected and reconnecting gives "обновляем
    // чат...".
    if (!signedIn) {
        text = QStringLiteral("нужен вход");
    } else if (socketConnected) {
        text = QStringLiteral("в сети");
    } else if (socketReconnecting) {
        text = QStringLiteral("обновляем чат...");
    } else {
        text = QStringLiteral("подключаемся...");
    }
    // The colour has its own order: a connected socket shows as such even signed out.
    QColor color = socketConnected ? kivCyan() : signedIn ? kivMuted() : kivSecondaryText();
    return {text, color};
}

// Being signed out takes precedence, so the empty-chat hint reaches only signed-in users. Signed
// in with items gives no hint at all.
std::optional<EmptyHint> emptyHint(bool signedIn, bool transcriptEmpty) {
    if (!signedIn) {
        return EmptyHint{QStringLiteral("Войдите в аккаунт"),
                         QStringLiteral("После входа здесь появится история переписки с поддержкой.")};
    }
    if (transcriptEmpty) {
        return EmptyHint{QStringLiteral("Чат пока пуст"),
                         QStringLiteral("Опишите устройство, ошибку и когда проблема началась. "
                                        "Повторные сообщения попадут в текущее обращение.")};
    }
    return std::nullopt;
}

bool showsReplyNotice(bool signedIn, bool transcriptEmpty, bool needsReply) {
    return signedIn && !transcriptEmpty && needsReply;
}

QString toggledTopic(const QString& selected, const QString& tapped) {
    // Tapping the selected chip yields an empty string, which outgoingMessage then treats as
    // having no topic.
    return selected == tapped ? QString() : tapped;
}

bool canSend(bool composerEnabled, const QString& draft) {
    return composerEnabled && !KIVText::trimmedWhitespaceAndNewlines(draft).isEmpty();
}

std::optional<OutgoingMessage> outgoingMessage(bool composerEnabled, const QString& draft,
                                               const QString& selectedSubject) {
    // The draft is checked and sent trimmed, as in canSend, so a draft of only spaces and line
    // breaks yields nothing.
    const QString text = KIVText::trimmedWhitespaceAndNewlines(draft);
    if (!composerEnabled || text.isEmpty()) return std::nullopt;
    const QString topic = KIVText::trimmedWhitespaceAndNewlines(selectedSubject);
    // A blank topic falls back to a subject built from the text. With no chip chosen, the draft's
    // first non-blank line becomes the subject.
    return OutgoingMessage{text, topic.isEmpty() ? SupportChatBuilder::buildSubject(text) : topic};
}

BubbleLook bubbleLook(const SupportChatItem& item) {
    BubbleLook look;
    const bool user = item.isFromUser();
    const bool diagnostic = item.isDiagnostic();
    // Only "admin", in any letter case, is labelled as support; every other sender gets "Вы".
    look.senderLabel = KIVText::lowercased(item.sender()) == u"admin" ? QStringLiteral("Поддержка")
                                                                      : QStringLiteral("Вы");
    // The user check comes first, as in bodyColor, so a user's report gets the cyan fill. The
    // sizes below still follow the report flag, so such a bubble is cyan but uses small type and
    // the wider width.
    if (user) {
        look.background = withOpacity(kivCyan(), 0.28);
        look.border = withOpacity(kivCyan(), 0.34);
    } else if (diagnostic) {
        look.background = withOpacity(Qt::black, 0.18);
        look.border = withOpacity(Qt::white, 0.1);
    } else {
        look.background = withOpacity(Qt::black, 0.3);
        look.border = withOpacity(Qt::white, 0.12);
    }
    // Each enumerator has a case, so the body colour is always set.
    switch (item.bodyColor()) {
    case SupportChatItem::BodyColor::Text: look.body = kivText(); break;
    case SupportChatItem::BodyColor::DimmedText: look.body = withOpacity(kivText(), 0.82); break;
    case SupportChatItem::BodyColor::Subtext: look.body = kivSubtext(); break;
    }
    look.bodyPixelSize = diagnostic ? 12 : 14;
    look.bodyLineSpacing = diagnostic ? 2 : 1;
    look.maximumWidth = diagnostic ? 360 : 318;
    return look;
}

QString expandLabel(const SupportChatItem& item, bool expanded) {
    if (expanded) return QStringLiteral("Скрыть");
    return item.isDiagnosticGroup() ? QStringLiteral("Показать отчеты") : QStringLiteral("Показать полностью");
}

QString bubblePath(qreal width, qreal height, bool isUser) {
    const qreal big = 16;
    const qreal bottomRight = isUser ? 5 : big;
    const qreal bottomLeft = isUser ? big : 5;
    // Using 'g' with 10 significant digits writes whole numbers without a decimal point, for
    // example "84".
    const auto n = [](qreal v) { return QString::number(v, 'g', 10); };
    // Quarter circles as SVG arcs: "A r r 0 0 1 x y" turns clockwise on screen (y down).
    const auto arc = [&n](qreal r, qreal x, qreal y) {
        return QStringLiteral("A %1 %1 0 0 1 %2 %3 ").arg(n(r), n(x), n(y));
    };
    QString path;
    // For width 100, height 40 and a user bubble, the path is: M 16 0 L 84 0 A 16 16 0 0 1 100 16
    // L 100 35 A 5 5 0 0 1 95 40 L 16 40 A 16 16 0 0 1 0 24 L 0 16 A 16 16 0 0 1 16 0 Z.
    path += QStringLiteral("M %1 0 ").arg(n(big));
    path += QStringLiteral("L %1 0 ").arg(n(width - big));
    path += arc(big, width, big);
    path += QStringLiteral("L %1 %2 ").arg(n(width), n(height - bottomRight));
    path += arc(bottomRight, width - bottomRight, height);
    path += QStringLiteral("L %1 %2 ").arg(n(bottomLeft), n(height));
    path += arc(bottomLeft, 0, height - bottomLeft);
    path += QStringLiteral("L 0 %1 ").arg(n(big));
    path += arc(big, big, 0);
    path += QStringLiteral("Z");
    return path;
}

void spaceLines(QTextDocument& document, qreal spacing) {
    // A change of format counts as a change of the text field's text: done once only.
    bool spaced = true;
    // The scan stops at the first block whose line height type or value differs. Only when every
    // block already has exactly this distance is the merge skipped.
    for (QTextBlock block = document.begin(); spaced && block.isValid(); block = block.next()) {
        const QTextBlockFormat current = block.blockFormat();
        spaced = current.lineHeightType() == QTextBlockFormat::LineDistanceHeight && current.lineHeight() == spacing;
    }
    if (spaced) return;
    QTextBlockFormat format;
    format.setLineHeight(spacing, QTextBlockFormat::LineDistanceHeight);
    QTextCursor cursor(&document);
    // Merging over the whole selection sets only the line height and keeps each block's other
    // format properties.
    cursor.select(QTextCursor::Document);
    cursor.mergeBlockFormat(format);
}

}  // namespace SupportPage
