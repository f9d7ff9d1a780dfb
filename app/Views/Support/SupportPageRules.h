#pragma once

#include "Views/Support/SupportChatItem.h"

#include <QColor>
#include <QString>
#include <QStringList>
#include <QTextDocument>

#include <optional>

// What the support page shows around the transcript: the connection line, the hints, the
// topic chips, the composer's rules, and how each bubble is drawn.
namespace SupportPage {

// "Не подключается", "Оплата", "Конфиг", "Скорость".
const QStringList& topics();

struct ConnectionStatus {
    QString text;
    QColor color;
    bool operator==(const ConnectionStatus&) const = default;
};
ConnectionStatus connectionStatus(bool signedIn, bool socketConnected, bool socketReconnecting);

// The hint the transcript shows in place of bubbles: signed out, or no items yet.
struct EmptyHint {
    QString title;
    QString text;
    bool operator==(const EmptyHint&) const = default;
};
std::optional<EmptyHint> emptyHint(bool signedIn, bool transcriptEmpty);

// The thank-you notice follows the last bubble while the user waits for an answer.
bool showsReplyNotice(bool signedIn, bool transcriptEmpty, bool needsReply);

// Tapping a chip: the selected one clears the choice, any other becomes it.
QString toggledTopic(const QString& selected, const QString& tapped);

// The send button is enabled and the draft goes out only with a non-blank draft while the
// composer is enabled.
bool canSend(bool composerEnabled, const QString& draft);

// What the composer hands to the send action: the trimmed draft and a subject (the trimmed
// topic, else the subject made from the text). Nothing when it may not send.
struct OutgoingMessage {
    QString text;
    QString subject;
    bool operator==(const OutgoingMessage&) const = default;
};
std::optional<OutgoingMessage> outgoingMessage(bool composerEnabled, const QString& draft,
                                               const QString& selectedSubject);

// A bubble: header label, expand button text, colours and sizes.
struct BubbleLook {
    QString senderLabel;      // only drawn on bubbles that are not the user's
    QColor background;
    QColor border;
    QColor body;
    int bodyPixelSize = 14;
    int bodyLineSpacing = 1;  // added between the body's lines
    int maximumWidth = 318;
    bool operator==(const BubbleLook&) const = default;
};
BubbleLook bubbleLook(const SupportChatItem& item);

// "Скрыть" while expanded, else "Показать отчеты" for a group and "Показать полностью" for a
// message.
QString expandLabel(const SupportChatItem& item, bool expanded);

// The bubble's outline in a rectangle of this size as an SVG path: corners of 16 except the
// bottom corner on the sender's side, which is 5 (bottom-right for the user, bottom-left
// otherwise). Starts on the top edge 16 from the left and runs clockwise on screen; radii
// are not reduced for small rectangles.
QString bubblePath(qreal width, qreal height, bool isUser);

// Adds `spacing` below every line of the document's text. The last line gets it too; the
// bubble takes it off its body's height.
void spaceLines(QTextDocument& document, qreal spacing);

}  // namespace SupportPage
