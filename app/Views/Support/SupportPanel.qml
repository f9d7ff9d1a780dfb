import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Templates as T
import QtQuick.Layouts
import QtQuick.Shapes
import KIV.Kit
import KIV.Support

// The support section: a header with the support line's name, its live status and the
// refresh and diagnostics actions; the transcript of all of the user's tickets as one chat;
// the topic chips and the composer. Every text, colour and condition comes from the
// presenter; this file lays them out. Everything private to the page lives here.
Item {
    id: root

    // The state object (KIVAppState) and the helper model (KIVHelperModel).
    required property var appState
    required property var helper

    implicitWidth: 430
    implicitHeight: 620

    SupportPresenter {
        id: presenter
        appState: root.appState
        helper: root.helper
        // After the new rows are laid out.
        onTranscriptChanged: Qt.callLater(transcriptView.scrollToBottom)
        onComposerFocusRequested: composerInput.forceActiveFocus()
    }

    // A bubble of the transcript; its values are the transcript model's roles.
    component SupportMessageBubble: Item {
        id: bubble

        required property string itemId
        required property bool isFromUser
        required property bool isDiagnostic
        required property string senderLabel
        required property string timeText
        required property string bodyText
        required property color bodyColor
        required property int bodyPixelSize
        required property int bodyLineSpacing
        required property color bubbleBackground
        required property color bubbleBorder
        required property int maximumWidth
        required property bool canExpand
        required property bool isExpanded
        required property string expandLabel

        readonly property real innerMaximum: maximumWidth - 22

        width: ListView.view ? ListView.view.width : frame.width
        implicitHeight: frame.height

        Item {
            id: frame
            objectName: "bubble"
            x: bubble.isFromUser ? bubble.width - width : 0
            // As wide as the longest line of its text (unwrapped) and its other shown parts, up
            // to the maximum; a part the bubble does not show takes no width.
            width: Math.ceil(Math.min(bubble.innerMaximum,
                                      Math.max(bubble.isFromUser ? 0 : header.implicitWidth,
                                               naturalBody.implicitWidth,
                                               bubble.isFromUser ? userTime.implicitWidth : 0,
                                               bubble.canExpand ? expandButton.implicitWidth : 0))) + 22
            height: content.implicitHeight + 16

            // The body's width on one line per paragraph: what the bubble would need unwrapped.
            Text {
                id: naturalBody
                visible: false
                text: bubble.bodyText
                textFormat: Text.PlainText
                font: body.font
            }

            // The outline: rounded on every corner but the bottom one on the sender's side.
            Shape {
                anchors.fill: parent
                ShapePath {
                    fillColor: bubble.bubbleBackground
                    strokeWidth: -1
                    strokeColor: "transparent"
                    PathSvg { path: presenter.bubblePath(frame.width, frame.height, bubble.isFromUser) }
                }
            }
            // The border runs at radius 16 inside the outline, so the outline needs no clip.
            Rectangle {
                anchors.fill: parent
                radius: 16
                color: "transparent"
                border.width: 1
                border.color: bubble.bubbleBorder
            }

            ColumnLayout {
                id: content
                x: 11
                y: 8
                width: frame.width - 22
                spacing: 8

                RowLayout {
                    id: header
                    objectName: "bubbleHeader"
                    Layout.fillWidth: true
                    visible: !bubble.isFromUser
                    spacing: 8

                    Text {
                        objectName: "bubbleSender"
                        Layout.alignment: Qt.AlignBaseline
                        text: bubble.senderLabel
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        font.weight: KIVFont.black
                        color: Color.kivText
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                    Text {
                        Layout.alignment: Qt.AlignBaseline
                        text: bubble.timeText
                        textFormat: Text.PlainText
                        font.pixelSize: 10
                        font.weight: KIVFont.black
                        color: Color.kivMuted
                    }
                }
                TextEdit {
                    id: body
                    objectName: "bubbleBody"
                    Layout.fillWidth: true
                    // The spacing below the last line is not the bubble's.
                    Layout.preferredHeight: Math.max(0, implicitHeight - bubble.bodyLineSpacing)
                    text: bubble.bodyText
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font.pixelSize: bubble.bodyPixelSize
                    font.weight: KIVFont.medium
                    color: bubble.bodyColor
                    onTextChanged: presenter.spaceLines(textDocument, bubble.bodyLineSpacing)
                    Component.onCompleted: presenter.spaceLines(textDocument, bubble.bodyLineSpacing)
                }
                Text {
                    id: userTime
                    objectName: "bubbleUserTime"
                    Layout.alignment: Qt.AlignRight
                    visible: bubble.isFromUser
                    text: bubble.timeText
                    textFormat: Text.PlainText
                    font.pixelSize: 10
                    font.weight: KIVFont.black
                    color: KitStyle.withOpacity(Color.kivText, 0.66)
                }
                T.AbstractButton {
                    id: expandButton
                    objectName: "bubbleExpandButton"
                    visible: bubble.canExpand
                    padding: 0
                    implicitWidth: implicitContentWidth
                    implicitHeight: implicitContentHeight
                    contentItem: Text {
                        text: bubble.expandLabel
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        font.weight: KIVFont.black
                        color: Color.kivCyanLight
                    }
                    onClicked: presenter.transcript.toggleExpanded(bubble.itemId)
                }
            }
        }
    }

    // A hint in place of the bubbles (title 14 black, text 11 semibold, padded 16 by 11), and
    // the notice after them (text 12 medium, padded 12 by 9). As wide as its text needs, up to
    // its maximum and the list's width.
    component Note: Rectangle {
        id: note

        property string title
        property string text
        property int maximumWidth: 420
        property int textPixelSize: 11
        property int textWeight: KIVFont.semibold
        property int horizontalPadding: 16
        property int verticalPadding: 11

        width: Math.min(maximumWidth, parent ? parent.width : maximumWidth,
                        Math.ceil(Math.max(naturalTitle.implicitWidth, naturalText.implicitWidth)) + 2 * horizontalPadding)
        implicitHeight: noteColumn.implicitHeight + 2 * verticalPadding
        anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
        radius: 14
        color: Qt.rgba(0, 0, 0, 0.18)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.08)

        Text {
            id: naturalTitle
            visible: false
            text: note.title
            textFormat: Text.PlainText
            font: noteTitle.font
        }
        Text {
            id: naturalText
            visible: false
            text: note.text
            textFormat: Text.PlainText
            font: noteText.font
        }

        Column {
            id: noteColumn
            x: note.horizontalPadding
            y: note.verticalPadding
            width: note.width - 2 * note.horizontalPadding
            spacing: 6

            Text {
                id: noteTitle
                objectName: "noteTitle"
                width: parent.width
                visible: note.title.length > 0
                text: note.title
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                font.pixelSize: 14
                font.weight: KIVFont.black
                color: Color.kivText
            }
            Text {
                id: noteText
                objectName: "noteText"
                width: parent.width
                text: note.text
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                font.pixelSize: note.textPixelSize
                font.weight: note.textWeight
                color: Color.kivSecondaryText
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 12

        GlassPanel {
            objectName: "supportHeader"
            cornerRadius: 20

            RowLayout {
                Layout.fillWidth: true
                spacing: 12

                Rectangle {
                    Layout.preferredWidth: 34
                    Layout.preferredHeight: 34
                    radius: 17
                    color: Color.kivCyan

                    Text {
                        anchors.centerIn: parent
                        text: "K"
                        textFormat: Text.PlainText
                        font.pixelSize: 16
                        font.weight: KIVFont.black
                        color: Color.kivBackground
                    }
                }
                ColumnLayout {
                    spacing: 2
                    Layout.minimumHeight: 48
                    Layout.alignment: Qt.AlignVCenter

                    Item { Layout.fillHeight: true }
                    Text {
                        text: "Поддержка KIV"
                        textFormat: Text.PlainText
                        font.pixelSize: 15
                        font.weight: KIVFont.black
                        color: Color.kivText
                        maximumLineCount: 1
                    }
                    Text {
                        objectName: "connectionStatus"
                        text: presenter.connectionStatusText
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        font.weight: KIVFont.black
                        color: presenter.connectionStatusColor
                        maximumLineCount: 1
                    }
                    Item { Layout.fillHeight: true }
                }
                Item {
                    Layout.fillWidth: true
                }
                KIVGlassButtonStyle {
                    objectName: "supportRefreshButton"
                    symbol: "arrow.clockwise"
                    display: T.AbstractButton.IconOnly
                    prominent: false
                    onClicked: presenter.refresh()
                }
                KIVGlassButtonStyle {
                    objectName: "supportDiagnosticsButton"
                    symbol: "stethoscope"
                    display: T.AbstractButton.IconOnly
                    prominent: false
                    enabled: presenter.signedIn
                    onClicked: presenter.sendDiagnostics()
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 10

            ListView {
                id: transcriptView
                objectName: "transcript"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                spacing: 7
                // Bubbles only for a signed-in user; signed out the hint stands alone.
                model: presenter.signedIn ? presenter.transcript : null
                boundsBehavior: Flickable.StopAtBounds

                // The newest bubble's bottom edge stays on the view's bottom edge until the user
                // scrolls away. Rows have estimated heights until they are laid out, so the end
                // is found again whenever the content changes size and when a scroll ends.
                property bool followsEnd: true
                readonly property bool scrolling: scrollAnimation.running

                // The bottom edge of the last item at the bottom of the view, eased out.
                function scrollToBottom() {
                    if (count === 0) return;
                    followsEnd = true;
                    const from = contentY;
                    positionViewAtIndex(count - 1, ListView.End);
                    const to = contentY;
                    if (Math.abs(from - to) < 0.5) return;
                    contentY = from;
                    scrollAnimation.from = from;
                    scrollAnimation.to = to;
                    scrollAnimation.restart();
                }
                function holdEnd() {
                    if (!followsEnd || count === 0 || scrollAnimation.running || moving) return;
                    positionViewAtIndex(count - 1, ListView.End);
                }
                function lastItemShowsWhole() {
                    const last = itemAtIndex(count - 1);
                    return last !== null && last.y + last.height <= contentY + height + 0.5;
                }
                // The view's own height changes while the page is laid out (a hint below comes or
                // goes, the composer grows): found again at once, before that frame is drawn with
                // the newest bubble cut.
                onContentHeightChanged: Qt.callLater(holdEnd)
                onHeightChanged: holdEnd()
                onMovementStarted: followsEnd = false
                onMovementEnded: followsEnd = count > 0 && lastItemShowsWhole()
                NumberAnimation {
                    id: scrollAnimation
                    target: transcriptView
                    property: "contentY"
                    duration: 200
                    easing.type: Easing.OutQuad
                    onFinished: transcriptView.holdEnd()
                }
                Component.onCompleted: Qt.callLater(scrollToBottom)

                header: Column {
                    width: ListView.view.width
                    spacing: 7
                    bottomPadding: 7

                    Rectangle {
                        objectName: "dayPill"
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: dayText.implicitWidth + 20
                        height: dayText.implicitHeight + 8
                        radius: height / 2
                        color: Qt.rgba(0, 0, 0, 0.18)
                        border.width: 1
                        border.color: Qt.rgba(1, 1, 1, 0.1)

                        Text {
                            id: dayText
                            anchors.centerIn: parent
                            text: "Сегодня"
                            textFormat: Text.PlainText
                            font.pixelSize: 11
                            font.weight: KIVFont.black
                            color: Color.kivMuted
                        }
                    }
                    Note {
                        objectName: "emptyHint"
                        visible: presenter.hasEmptyHint
                        title: presenter.emptyHintTitle
                        text: presenter.emptyHintText
                    }
                }
                delegate: SupportMessageBubble {}
                footer: Column {
                    width: ListView.view.width
                    topPadding: 7

                    Note {
                        objectName: "replyNotice"
                        visible: presenter.showsReplyNotice
                        maximumWidth: 470
                        textPixelSize: 12
                        textWeight: KIVFont.medium
                        horizontalPadding: 12
                        verticalPadding: 9
                        color: Qt.rgba(0, 0, 0, 0.16)
                        text: "Спасибо, сообщение получено. Ответ появится здесь, как только специалист возьмет обращение в работу."
                    }
                }
            }

            RowLayout {
                objectName: "topicRow"
                Layout.fillWidth: true
                visible: presenter.showsTopics
                spacing: 8

                Repeater {
                    model: presenter.topics
                    delegate: T.AbstractButton {
                        id: chip
                        required property string modelData
                        required property int index
                        readonly property bool selected: presenter.subject === modelData
                        objectName: "topicChip_" + index
                        implicitWidth: implicitContentWidth + leftPadding + rightPadding
                        implicitHeight: implicitContentHeight + topPadding + bottomPadding
                        leftPadding: 10
                        rightPadding: 10
                        topPadding: 7
                        bottomPadding: 7
                        contentItem: Text {
                            text: chip.modelData
                            textFormat: Text.PlainText
                            font.pixelSize: 11
                            font.weight: KIVFont.black
                            color: chip.selected ? Color.kivBackground : Color.kivSecondaryText
                        }
                        background: Rectangle {
                            radius: height / 2
                            color: chip.selected ? Color.kivCyan : Qt.rgba(1, 1, 1, 0.08)
                        }
                        onClicked: presenter.toggleTopic(modelData)
                    }
                }
                Item {
                    Layout.fillWidth: true
                }
            }

            RowLayout {
                objectName: "composer"
                Layout.fillWidth: true
                spacing: 10

                Rectangle {
                    id: inputFrame
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignBottom
                    implicitHeight: inputFlick.height + 24
                    radius: 14
                    color: KitStyle.withOpacity(Color.kivInput, 0.92)
                    border.width: 1
                    border.color: composerInput.activeFocus ? KitStyle.withOpacity(Color.kivCyan, 0.46)
                                                            : KitStyle.withOpacity(Color.kivBorder, 0.24)

                    // One to five lines high; longer drafts scroll inside.
                    Flickable {
                        id: inputFlick
                        x: 14
                        y: 12
                        width: inputFrame.width - 28
                        height: Math.min(composerInput.implicitHeight, composerMetrics.lineSpacing * 5)
                        contentWidth: width
                        contentHeight: composerInput.implicitHeight
                        clip: true
                        boundsBehavior: Flickable.StopAtBounds

                        Controls.TextArea.flickable: Controls.TextArea {
                            id: composerInput
                            objectName: "composerInput"
                            text: presenter.draft
                            onTextChanged: presenter.draft = text
                            placeholderText: "Напишите сообщение"
                            placeholderTextColor: Color.kivMuted
                            textFormat: TextEdit.PlainText
                            wrapMode: TextEdit.Wrap
                            padding: 0
                            background: null
                            font.pixelSize: 14
                            font.weight: KIVFont.medium
                            color: Color.kivText
                            selectByMouse: true
                            // Return sends; Shift+Return starts a new line.
                            Keys.onReturnPressed: (event) => {
                                if (event.modifiers & Qt.ShiftModifier) {
                                    event.accepted = false;
                                } else {
                                    presenter.send();
                                }
                            }
                            Keys.onEnterPressed: presenter.send()
                        }
                    }
                    FontMetrics {
                        id: composerMetrics
                        font: composerInput.font
                    }
                }
                T.AbstractButton {
                    id: sendButton
                    objectName: "sendButton"
                    Layout.alignment: Qt.AlignBottom
                    implicitWidth: 46
                    implicitHeight: 46
                    enabled: presenter.canSend
                    background: Rectangle {
                        radius: 14
                        color: presenter.canSend ? Color.kivCyan : Qt.rgba(1, 1, 1, 0.1)
                    }
                    contentItem: Item {
                        SymbolImage {
                            anchors.centerIn: parent
                            name: "paperplane.fill"
                            pointSize: 18
                            color: presenter.canSend ? Color.kivBackground : Color.kivMuted
                        }
                    }
                    onClicked: presenter.send()
                }
            }

            RowLayout {
                objectName: "reconnectHint"
                Layout.fillWidth: true
                visible: presenter.showsReconnectHint
                spacing: 8

                Text {
                    Layout.fillWidth: true
                    text: "Live-обновления временно восстанавливаются. Отправка работает, история обновится автоматически."
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    font.weight: KIVFont.semibold
                    color: Color.kivMuted
                }
                T.AbstractButton {
                    objectName: "reconnectRefreshButton"
                    implicitWidth: 28
                    implicitHeight: 28
                    background: Rectangle {
                        radius: 14
                        color: KitStyle.withOpacity(Color.kivCyan, 0.12)
                    }
                    contentItem: Item {
                        SymbolImage {
                            anchors.centerIn: parent
                            name: "arrow.clockwise"
                            pointSize: 14
                            color: Color.kivCyan
                        }
                    }
                    onClicked: presenter.refresh()
                }
            }
        }
    }
}
