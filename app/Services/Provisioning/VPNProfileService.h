#pragma once

#include "Models/VpnRecords.h"
#include "Services/APIClient/KIVAPIClient.h"
#include "Services/Storage/KIVDeviceIdentityStore.h"
#include "Services/Provisioning/TunnelConfigText.h"
#include "Services/Provisioning/VPNProfileCache.h"
#include "Services/Storage/WireGuardKeyStore.h"

#include <QList>
#include <QMap>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>

// Turns the wish for a location in a routing mode into a prepared tunnel: subscription check,
// tunnel key pair, this installation's device on the service (registered with a signed
// identity challenge when missing), key sync, and the managed profile, asked for with the
// version the cache already holds. Leaves the resolved configuration in the helper's file.
//
// A plain value; each operation runs as a coroutine on the caller's thread on its own copy of
// the service, so a call never depends on the object that started it.
class VPNProfileService : public TunnelConfigText {
public:
    // Used when a profile names no routing-policy version.
    static inline const QString defaultRoutingPolicyVersion = QStringLiteral("2026.06.22.1");

    // Called after each of an operation's waits, before anything more is sent, stored or
    // written; it throws to end the operation there (the caller no longer wants it).
    using CheckPoint = std::function<void()>;

    // `resolve` looks endpoint host names up; tests give their own.
    VPNProfileService(KIVAPIClient api, KIVDeviceIdentityStore identityStore, WireGuardKeyStore keyStore,
                      VPNProfileCache cache, IPv4Resolve resolve = IPv4Resolver::resolve);

    // The tunnel of the location (any case, blanks allowed, empty means "de") and mode: the
    // cached one unless `forceRefresh`, else prepared with the service. In smart routing a
    // timed-out profile request falls back to the full-tunnel profile. Throws VPNProfileError,
    // the API client's errors and storage errors.
    QCoro::Task<PreparedTunnel> resolveProfile(QString accessToken, QString locationId, VpnRoutingMode routingMode,
                                               bool forceRefresh) const;
    // The same tunnel, prepared and cached, but the helper's configuration file is left as it
    // is: a warm-up outside a connect must never rewrite it under a running one.
    QCoro::Task<PreparedTunnel> prepareProfile(QString accessToken, QString locationId, VpnRoutingMode routingMode,
                                               bool forceRefresh) const;

    // A new key pair of the next epoch, stored, sent for the tunnel's device, then the tunnel
    // resolved again with a forced refresh. Nothing without a tunnel.
    QCoro::Task<std::optional<PreparedTunnel>> rotateKey(QString accessToken,
                                                         std::optional<PreparedTunnel> currentTunnel) const;

    // A copy whose operations leave the helper's configuration file as it is (a connect writes
    // it itself, right before its "up").
    VPNProfileService withoutHelperFile() const;
    // A copy whose operations pass `checkPoint` after each of their waits.
    VPNProfileService stoppingAt(CheckPoint checkPoint) const;
    // A copy that prepares tunnels for the account `accountId` and takes only that account's
    // cached records.
    VPNProfileService forAccount(QString accountId) const;

    // The resolution pass with this service's resolver.
    QString helperConfig(const QString& config) const { return TunnelConfigText::helperConfig(config, resolve_); }

    static QString normalizeLocationId(const QString& locationId) { return VPNProfileCache::normalized(locationId); }

    // Active, managed or client-owned, AmneziaWG.
    static bool isEligibleDevice(const VpnDevice& device);

    // This installation's device among the account's: exact external id, then external id
    // with the location, then external id with any location; nothing when none fits.
    static std::optional<VpnDevice> chooseDevice(const QList<VpnDevice>& devices, const QString& externalDeviceId,
                                                 const QString& locationId);

    // Whether the service must be told the local public key.
    static bool needsKeySync(const VpnDevice& device, const WireGuardKeyPair& keyPair);

    // The device with the profile's address, endpoint and protocol.
    static VpnDevice withManagedProfile(const VpnDevice& device, const ManagedVpnProfile& profile);

    // Raw r||s as Base64URL without padding.
    static QString signatureText(const QByteArray& rawSignature);

    const VPNProfileCache& cache() const { return cache_; }

private:
    static QCoro::Task<PreparedTunnel> resolveWithCopy(VPNProfileService self, QString accessToken,
                                                       QString locationId, VpnRoutingMode routingMode,
                                                       bool forceRefresh);
    static QCoro::Task<std::optional<PreparedTunnel>> rotateWithCopy(VPNProfileService self, QString accessToken,
                                                                     std::optional<PreparedTunnel> currentTunnel);
    QCoro::Task<PreparedTunnel> resolve(QString accessToken, QString locationId, VpnRoutingMode routingMode,
                                        bool forceRefresh) const;
    QCoro::Task<std::optional<PreparedTunnel>> rotate(QString accessToken,
                                                      std::optional<PreparedTunnel> currentTunnel) const;
    QCoro::Task<VpnDevice> activeDevice(QString accessToken, QString externalDeviceId, QString publicKey,
                                        qint64 keyEpoch, QString locationId) const;
    QCoro::Task<QMap<QString, QString>> nativeDeviceIdentityRegistrationFields(QString accessToken,
                                                                               QString installationId,
                                                                               QString wireGuardPublicKey) const;
    QCoro::Task<PreparedTunnel> fullTunnelFallback(QString accessToken, QString locationId, VpnDevice device,
                                                   WireGuardKeyPair keyPair, bool forceRefresh,
                                                   std::optional<PreparedTunnelCacheRecord> cached) const;
    // The tunnel a reply describes; looks the endpoint's name up, writes nothing.
    PreparedTunnel tunnelFromReply(const ManagedVpnProfile& reply, VpnRoutingMode mode, const QString& locationId,
                                   const VpnDevice& device, const WireGuardKeyPair& keyPair,
                                   const std::optional<PreparedTunnelCacheRecord>& cached) const;
    // Stores the tunnel in the cache and, unless left to the caller, the helper's file.
    void keep(const PreparedTunnel& tunnel) const;
    void passCheckPoint() const {
        if (checkPoint_) checkPoint_();
    }
    // Awaits a request, then passes the check point whether it succeeded or failed: a caller
    // that no longer wants the operation sees that, not a failure it would act on (a refused
    // token it would renew, say).
    template <class T>
    QCoro::Task<T> checked(QCoro::Task<T> request) const {
        std::optional<T> value;
        std::exception_ptr failure;
        try {
            value = co_await std::move(request);
        } catch (...) {
            failure = std::current_exception();
        }
        passCheckPoint();
        if (failure) std::rethrow_exception(failure);
        co_return std::move(*value);
    }
    PreparedTunnel returnCached(const PreparedTunnelCacheRecord& record) const;
    QCoro::Task<PreparedTunnel> finishCached(PreparedTunnelCacheRecord record) const;
    QCoro::Task<PreparedTunnel> finishReply(ManagedVpnProfile reply, VpnRoutingMode mode, QString locationId,
                                            VpnDevice device, WireGuardKeyPair keyPair,
                                            std::optional<PreparedTunnelCacheRecord> cached) const;

    KIVAPIClient api_;
    KIVDeviceIdentityStore identityStore_;
    WireGuardKeyStore keyStore_;
    VPNProfileCache cache_;
    IPv4Resolve resolve_;
    bool writesHelperConfig_ = true;
    CheckPoint checkPoint_;
};
