/*
 * Runs check_ repeatedly, waiting interval_ between the end of one check and the start of the
 * next. Each start and stop moves loops_ to a new ticket. A check's follow-up carries the ticket
 * it began under, so a check that ends after a stop, or after a stop and a restart, neither rearms
 * the wait nor clears a newer check's mark.
 */
#include "Views/Home/KIVRecoveryLoop.h"

KIVRecoveryLoop::KIVRecoveryLoop(std::shared_ptr<KIVScheduler> scheduler, std::chrono::milliseconds interval,
                                 Check check, QObject* parent)
    : QObject(parent),
      check_(std::move(check)),
      interval_(interval),
      wait_(std::move(scheduler), this, [this] { waitEnded(); }) {}

KIVRecoveryLoop::~KIVRecoveryLoop() {
    // A pending wait therefore gives its final check even when the loop is destroyed.
    stop();
}

void KIVRecoveryLoop::start() {
    if (running_) return;
    running_ = true;
    loops_.next();
    wait_.start(interval_);
}

void KIVRecoveryLoop::stop() {
    if (!running_) return;
    running_ = false;
    loops_.next();
    if (wait_.isActive()) {
        wait_.stop();
        // The wait ends early: one last check, which nobody waits for.
        QCoro::Task<> last = check_();
        Q_UNUSED(last);
    }
}

void KIVRecoveryLoop::waitEnded() {
    const Ticket loop = loops_.current();
    // checking_ is set before the check starts.
    checking_ = loop;
    QCoro::Task<> check = check_();
    // follow holds only a QPointer, so a check that outlives the loop does not call back into it.
    follow(std::move(check), QPointer<KIVRecoveryLoop>(this), loop);
}

void KIVRecoveryLoop::checkEnded(Ticket loop) {
    // Only the check that set the mark clears it.
    if (checking_ == loop) checking_.reset();
    if (running_ && loops_.isCurrent(loop)) wait_.start(interval_);
}

QCoro::Task<> KIVRecoveryLoop::follow(QCoro::Task<> check, QPointer<KIVRecoveryLoop> self, Ticket loop) {
    co_await std::move(check);
    if (self) self->checkEnded(loop);
}
