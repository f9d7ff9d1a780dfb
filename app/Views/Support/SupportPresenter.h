#pragma once

#include "Services/HelperLink/KIVHelperModel.h"
#include "Stores/KIVAppState.h"
#include "Views/Support/SupportTranscriptModel.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

// Everything the support page shows and does: the connection line, the transcript built
// from the state object's tickets, the hints, the topic chips and the composer with its
// draft. The page keeps its view state here (topic, draft, expanded bubbles), so a test
// reaches every rule; the page lays it out.
class SupportPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(KIVAppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    // Handed to the diagnostics action.
    Q_PROPERTY(KIVHelperModel* helper READ helper WRITE setHelper NOTIFY helperChanged)

    Q_PROPERTY(bool signedIn READ signedIn NOTIFY presentationChanged)
    Q_PROPERTY(QString connectionStatusText READ connectionStatusText NOTIFY presentationChanged)
    Q_PROPERTY(QColor connectionStatusColor READ connectionStatusColor NOTIFY presentationChanged)
    Q_PROPERTY(SupportTranscriptModel* transcript READ transcript CONSTANT)
    Q_PROPERTY(bool hasEmptyHint READ hasEmptyHint NOTIFY presentationChanged)
    Q_PROPERTY(QString emptyHintTitle READ emptyHintTitle NOTIFY presentationChanged)
    Q_PROPERTY(QString emptyHintText READ emptyHintText NOTIFY presentationChanged)
    Q_PROPERTY(bool showsReplyNotice READ showsReplyNotice NOTIFY presentationChanged)
    Q_PROPERTY(bool showsReconnectHint READ showsReconnectHint NOTIFY presentationChanged)
    Q_PROPERTY(bool showsTopics READ showsTopics NOTIFY presentationChanged)
    Q_PROPERTY(QStringList topics READ topics CONSTANT)
    Q_PROPERTY(QString subject READ subject NOTIFY subjectChanged)
    // The composer's text; the page writes what the user types.
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY canSendChanged)

public:
    explicit SupportPresenter(QObject* parent = nullptr);

    KIVAppState* appState() const { return appState_; }
    void setAppState(KIVAppState* state);
    KIVHelperModel* helper() const { return helper_; }
    void setHelper(KIVHelperModel* helper);

    bool signedIn() const;
    QString connectionStatusText() const;
    QColor connectionStatusColor() const;
    SupportTranscriptModel* transcript() { return &transcript_; }
    bool hasEmptyHint() const;
    QString emptyHintTitle() const;
    QString emptyHintText() const;
    bool showsReplyNotice() const;
    bool showsReconnectHint() const;
    bool showsTopics() const;
    QStringList topics() const;
    QString subject() const { return subject_; }
    QString draft() const { return draft_; }
    void setDraft(const QString& draft);
    bool canSend() const;

    // A topic chip was tapped.
    Q_INVOKABLE void toggleTopic(const QString& topic);
    // The composer's send: the trimmed draft with the topic (or a subject made from the
    // text) goes to the state object; the draft empties at once, the topic when the send
    // has ended. A message that was not sent comes back into the composer, unless the user
    // has typed something new meanwhile or its account has ended.
    Q_INVOKABLE void send();
    // The refresh buttons and the diagnostics button.
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void sendDiagnostics();
    // The bubble outline for the page's shape (SupportPage::bubblePath).
    Q_INVOKABLE QString bubblePath(qreal width, qreal height, bool isUser) const;
    // Puts `spacing` between the lines of a bubble's body (its text field's document); again
    // after every change of its text, which resets the document's formats.
    Q_INVOKABLE void spaceLines(QQuickTextDocument* body, qreal spacing) const;

signals:
    void appStateChanged();
    void helperChanged();
    void presentationChanged();
    void subjectChanged();
    void draftChanged();
    void canSendChanged();
    // The list of transcript ids changed: the page scrolls its last item into view.
    void transcriptChanged();
    // The composer keeps the keyboard focus after a send.
    void composerFocusRequested();

private:
    void rebuildChatItems();
    void setSubject(const QString& subject);
    QCoro::Task<> sendMessage(QString text, QString subject, QString draft);
    // A draft and its topic are their account's: when another account (or none) is signed
    // in, both go.
    void followAccount();

    QPointer<KIVAppState> appState_;
    QPointer<KIVHelperModel> helper_;
    QList<QMetaObject::Connection> connections_;
    SupportTranscriptModel transcript_;
    QString subject_;
    QString draft_;
    // The account epoch the draft was typed in.
    quint64 draftAccount_ = 0;
    bool canSend_ = false;
};
