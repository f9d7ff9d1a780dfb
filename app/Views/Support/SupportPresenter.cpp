/*
 * Turns the state object's session, socket flags and support tickets into the support page's
 * properties, and carries the page's actions back to it. setAppState connects the state's signals
 * to rebuildChatItems and to a handler that re-announces presentationChanged, drops the draft and
 * topic when the account epoch moves, and rechecks canSend. The read-only properties are computed
 * from SupportPage rules on each read, so presentationChanged is their shared notification.
 * canSend_ keeps the last announced value, so canSendChanged fires only on a real change. A send
 * clears the draft at once, and the sendMessage coroutine puts it back if the send fails.
 */
#include "Views/Support/SupportPresenter.h"

#include "Support/TextHelpers.h"
#include "Views/Support/SupportChatBuilder.h"
#include "Views/Support/SupportPageRules.h"

SupportPresenter::SupportPresenter(QObject* parent) : QObject(parent) {}

void SupportPresenter::setAppState(KIVAppState* state) {
    // Returning early for the same object keeps its connections from being torn down and made
    // again.
    if (state == appState_) return;
    // The old state's connections go first, so a state that has been swapped out can no longer
    // drive this presenter.
    for (const auto& c : connections_) disconnect(c);
    connections_.clear();
    appState_ = state;
    if (state) {
        connections_ << connect(state, &KIVAppState::supportTicketsChanged, this, &SupportPresenter::rebuildChatItems);
        for (auto signal : {&KIVAppState::sessionChanged, &KIVAppState::supportSocketConnectedChanged,
                            &KIVAppState::supportSocketReconnectingChanged}) {
            // The three signals share one handler: each can change the status line and hints, and
            // a session change may mean another account.
            connections_ << connect(state, signal, this, [this] {
                emit presentationChanged();
                followAccount();
                setDraft(draft_);  // whether sending is possible follows the session
            });
        }
        // The new state's epoch is adopted without clearing, so whatever draft is already held
        // counts as this account's and setting the state never wipes it.
        draftAccount_ = state->accountEpoch();
    }
    emit appStateChanged();
    // Both steps also run when the state is set to null, which empties the transcript and makes
    // sending impossible.
    rebuildChatItems();
    setDraft(draft_);
}

void SupportPresenter::followAccount() {
    // Without a state there is nothing to follow; an unchanged epoch, as on a socket reconnect,
    // keeps the draft.
    if (!appState_ || appState_->accountEpoch() == draftAccount_) return;
    draftAccount_ = appState_->accountEpoch();
    // What one user typed or picked is never offered to the next.
    setDraft(QString());
    setSubject(QString());
}

void SupportPresenter::setHelper(KIVHelperModel* helper) {
    if (helper == helper_) return;
    helper_ = helper;
    emit helperChanged();
}

void SupportPresenter::rebuildChatItems() {
    // presentationChanged goes out on every rebuild because the hints read the transcript count;
    // transcriptChanged, which scrolls the page, goes out only when setItems reports changed ids.
    const bool idsChanged =
        transcript_.setItems(appState_ ? SupportChatBuilder::items(appState_->supportTickets()) : QList<SupportChatItem>());
    emit presentationChanged();
    if (idsChanged) emit transcriptChanged();
}

bool SupportPresenter::signedIn() const {
    return appState_ && appState_->session().has_value();
}

QString SupportPresenter::connectionStatusText() const {
    return SupportPage::connectionStatus(signedIn(), appState_ && appState_->supportSocketConnected(),
                                         appState_ && appState_->supportSocketReconnecting())
        .text;
}

QColor SupportPresenter::connectionStatusColor() const {
    return SupportPage::connectionStatus(signedIn(), appState_ && appState_->supportSocketConnected(),
                                         appState_ && appState_->supportSocketReconnecting())
        .color;
}

bool SupportPresenter::hasEmptyHint() const {
    // The three hint getters ask the same rule with the same inputs, so the flag, title and text
    // always agree.
    return SupportPage::emptyHint(signedIn(), transcript_.count() == 0).has_value();
}

QString SupportPresenter::emptyHintTitle() const {
    const auto hint = SupportPage::emptyHint(signedIn(), transcript_.count() == 0);
    return hint ? hint->title : QString();
}

QString SupportPresenter::emptyHintText() const {
    const auto hint = SupportPage::emptyHint(signedIn(), transcript_.count() == 0);
    return hint ? hint->text : QString();
}

bool SupportPresenter::showsReplyNotice() const {
    // The state is checked first because needsReply reads its tickets directly.
    return appState_ && SupportPage::showsReplyNotice(signedIn(), transcript_.count() == 0,
                                                      SupportChatBuilder::needsReply(appState_->supportTickets()));
}

bool SupportPresenter::showsReconnectHint() const {
    return appState_ && appState_->supportSocketReconnecting();
}

bool SupportPresenter::showsTopics() const {
    return transcript_.count() == 0;
}

QStringList SupportPresenter::topics() const {
    return SupportPage::topics();
}

void SupportPresenter::setSubject(const QString& subject) {
    if (subject == subject_) return;
    subject_ = subject;
    emit subjectChanged();
}

void SupportPresenter::setDraft(const QString& draft) {
    if (draft != draft_) {
        draft_ = draft;
        emit draftChanged();
    }
    // The check runs even when the draft is unchanged, because callers use setDraft(draft_) to
    // recheck after a session change.
    const bool can = canSend();
    if (can != canSend_) {
        canSend_ = can;
        emit canSendChanged();
    }
}

bool SupportPresenter::canSend() const {
    return SupportPage::canSend(signedIn(), draft_);
}

void SupportPresenter::toggleTopic(const QString& topic) {
    setSubject(SupportPage::toggledTopic(subject_, topic));
}

void SupportPresenter::send() {
    const auto message = SupportPage::outgoingMessage(signedIn(), draft_, subject_);
    // When the rule yields no message, the draft and topic stay as they are.
    if (!message) return;
    // The untrimmed draft is kept before clearing, so a failed send can restore exactly what was
    // typed.
    const QString draft = draft_;
    setDraft(QString());
    // The task is not awaited: the composer is free at once and the coroutine ends on its own.
    sendMessage(message->text, message->subject, draft);
    emit composerFocusRequested();
}

QCoro::Task<> SupportPresenter::sendMessage(QString text, QString subject, QString draft) {
    // The page may go away while the message is on its way; the send itself runs on.
    QPointer<SupportPresenter> self(this);
    // Guarded pointers, since the presenter or the state may be destroyed while the send is
    // suspended; both are checked after the await.
    QPointer<KIVAppState> state(appState_);
    if (!state) co_return;
    // The epoch is read before awaiting, so an account change during the send can be detected.
    const quint64 account = state->accountEpoch();
    const bool sent = co_await state->sendSupportMessage(text, subject);
    // Another account signed in meanwhile: the topic and the draft are its own now.
    if (!self || !state || state->accountEpoch() != account) co_return;
    // The topic is cleared whether or not the send succeeded.
    setSubject(QString());
    // Nothing typed since: the message that did not go out is not lost.
    if (sent) co_return;
    // The text is restored only into a whitespace-only composer; if the user typed "hi" meanwhile,
    // "hi" stays and the failed text is not put back.
    if (KIVText::trimmedWhitespaceAndNewlines(draft_).isEmpty()) setDraft(draft);
}

void SupportPresenter::refresh() {
    if (!appState_) return;
    // The refresh task is started and not awaited here.
    auto task = appState_->refreshSupport();
    Q_UNUSED(task);
}

void SupportPresenter::sendDiagnostics() {
    if (!appState_ || !helper_) return;
    // The action reads the helper model after its awaits; the model lives as long as the
    // application, as the window's environment holds it.
    auto task = appState_->sendSupportDiagnostics(*helper_);
    Q_UNUSED(task);
}

QString SupportPresenter::bubblePath(qreal width, qreal height, bool isUser) const {
    return SupportPage::bubblePath(width, height, isUser);
}

void SupportPresenter::spaceLines(QQuickTextDocument* body, qreal spacing) const {
    // A null document from the page is ignored.
    if (body) SupportPage::spaceLines(*body->textDocument(), spacing);
}
