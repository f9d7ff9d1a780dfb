/*
 * Gives every caller of system() one shared static clock that reads current UTC time.
 */
#include "Support/Clock.h"

namespace {
class SystemClock final : public KIVClock {
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
};
}  // namespace

const KIVClock& KIVClock::system() {
    static const SystemClock clock;
    return clock;
}
