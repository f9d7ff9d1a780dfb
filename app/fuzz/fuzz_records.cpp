// Every record the application decodes, read as its readers read it: the API client's
// replies (the status rule, the service's message of a failed reply, the operation's
// record), the application's own stored records and the support socket's events.
//
// Input: the first byte picks the reader; the second the reply's status (below 0x80 a
// success, else a failure status); the rest is the body.
//
// The contract: a body that does not decode fails with the codec's JsonDecodeError and a
// failed reply with the client's KIVAPIError of that status; nothing else escapes and nothing
// crashes. A stored record that decodes is written and read back unchanged.
#include "Models/AccountRecords.h"
#include "Models/BillingRecords.h"
#include "Models/JsonCodec.h"
#include "Models/SupportRecords.h"
#include "Models/VpnRecords.h"
#include "Services/APIClient/APIReplies.h"
#include "Services/Provisioning/PreparedTunnelCacheRecord.h"
#include "Services/Storage/BillingSummaryCacheRecords.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

using Reader = void (*)(int status, const QByteArray& body);

template <class T>
void reply(int status, const QByteArray& body) {
    try {
        (void)APIReplies::read<T>(status, body);
    } catch (const KIVAPIError& e) {
        // Only a failed reply fails this way, with its own status.
        if (status < 300 || e.errorCase() != KIVAPIError::Case::http || e.status() != status) std::abort();
    } catch (const JsonDecodeError&) {
        if (status >= 300) std::abort();
    }
}

// What the application wrote, it reads back the same.
template <class T>
void stored(int, const QByteArray& body) {
    std::optional<T> record;
    try {
        record = decodeJson<T>(body);
    } catch (const JsonDecodeError&) {
        return;
    }
    if (!(decodeJson<T>(encodeJson(*record)) == *record)) std::abort();
}

template <class T>
void event(int, const QByteArray& body) {
    try {
        (void)decodeJson<T>(body);
    } catch (const JsonDecodeError&) {
    }
}

void errorBody(int, const QByteArray& body) { (void)APIReplies::errorMessage(body).size(); }

const Reader readers[] = {
    // The client's replies, one per operation's record.
    reply<KIVUser>,
    reply<APIReplies::AuthResponse>,
    reply<Entitlement>,
    reply<QList<BillingPlan>>,
    reply<QList<BillingPayment>>,
    reply<CheckoutSession>,
    reply<QList<VpnLocation>>,
    reply<APIReplies::NativeDeviceRegistrationResponse>,
    reply<DeviceIdentityChallenge>,
    reply<QList<VpnDevice>>,
    reply<VpnDeviceUsageResponse>,
    reply<ManagedVpnProfile>,
    reply<EmptyResponse>,
    reply<QList<SupportTicket>>,
    reply<SupportTicket>,
    reply<APIReplies::SupportSocketTicketResponse>,
    reply<AppUpdateCheckResult>,
    reply<AppRemoteConfig>,
    // The application's own files and keychain items.
    stored<AuthSession>,
    stored<WireGuardKeyPair>,
    stored<BillingSummaryCacheStore>,
    stored<PreparedTunnelCacheRecord>,
    stored<QList<ClientDiagnosticsReport>>,
    // The support socket's frames, and a failed reply's body on its own.
    event<SupportSocketEnvelope>,
    errorBody,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const Reader read = readers[data[0] % std::size(readers)];
    const int status = data[1] < 0x80 ? 200 : 300 + (data[1] - 0x80) * 2;
    const QByteArray body(reinterpret_cast<const char*>(data) + 2, qsizetype(size - 2));
    try {
        read(status, body);
    } catch (...) {
        std::abort();
    }
    return 0;
}
