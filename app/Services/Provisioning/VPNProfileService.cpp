/*
 * Turns a location and routing mode into a PreparedTunnel, serving a cached record when allowed
 * and otherwise checking entitlement, loading or creating the key pair, finding or registering
 * this installation's device, syncing its key and requesting the managed profile. Public entry
 * points hand a copy of the service to a static coroutine, so every await runs on state the
 * coroutine frame owns. Blocking steps (building the config with endpoint look-ups, cache saves,
 * helper-file writes) run through Background::run on yet another copy. The check point is passed
 * after each awaited request and before anything is stored or written, and writesHelperConfig_
 * decides whether served or kept tunnels also rewrite the helper's file.
 */
#include "Services/Provisioning/VPNProfileService.h"

#include "Support/Background.h"

#include "Services/Provisioning/VPNProfileError.h"
#include "Support/TextHelpers.h"

#include <exception>
#include <limits>

namespace {

// Compared by exact string equality against device fields, so a status spelled "Active" is not
// eligible.
const QString kActive = QStringLiteral("active");
const QString kManagedNative = QStringLiteral("managed_native");
const QString kClientOwned = QStringLiteral("client");
const QString kAmneziaWG = QStringLiteral("amneziawg");

// Full text needs both section headers; a config lacking either is rebuilt from the profile's
// fields, or refused when an unchanged reply points at it.
bool holdsFullText(const QString& config) {
    return config.contains(QStringLiteral("[Interface]")) && config.contains(QStringLiteral("[Peer]"));
}

// Counts entries that are not empty strings; a missing list gives 0, and ["a", "", ""] gives 1.
qint64 nonEmptyCount(const std::optional<QList<QString>>& values) {
    if (!values) return 0;
    qint64 count = 0;
    for (const QString& value : *values) {
        if (!value.isEmpty()) ++count;
    }
    return count;
}

// Either condition suffices; eligibility and key sync share it, so a device that is neither is
// never synced.
bool isManagedOrClientOwned(const VpnDevice& device) {
    return device.provisioningMode == kManagedNative || device.clientKeyOwnership == kClientOwned;
}

}  // namespace

VPNProfileService::VPNProfileService(KIVAPIClient api, KIVDeviceIdentityStore identityStore,
                                     WireGuardKeyStore keyStore, VPNProfileCache cache, IPv4Resolve resolve)
    : api_(std::move(api)),
      identityStore_(std::move(identityStore)),
      keyStore_(std::move(keyStore)),
      cache_(std::move(cache)),
      resolve_(std::move(resolve)) {}

// All three must hold, each by exact string match.
bool VPNProfileService::isEligibleDevice(const VpnDevice& device) {
    return device.status == kActive && isManagedOrClientOwned(device) && device.protocol == kAmneziaWG;
}

std::optional<VpnDevice> VPNProfileService::chooseDevice(const QList<VpnDevice>& devices,
                                                         const QString& externalDeviceId,
                                                         const QString& locationId) {
    // Scans in list order and returns the first eligible device whose external id the predicate
    // accepts; devices without an external id are skipped.
    auto firstWhere = [&](auto matches) -> std::optional<VpnDevice> {
        for (const VpnDevice& device : devices) {
            if (isEligibleDevice(device) && device.externalDeviceId && matches(*device.externalDeviceId)) return device;
        }
        return std::nullopt;
    };
    // Example: external id "abc" and location "de" give "abc:de" for the second pass and the
    // prefix "abc:" for the third, so a device "abc:nl" is found only by the third.
    const QString withLocation = externalDeviceId + u':' + locationId;
    const QString anyLocation = externalDeviceId + u':';
    // Each pass scans the whole list, so an exact match anywhere beats a location-suffixed one
    // that comes earlier.
    if (auto device = firstWhere([&](const QString& id) { return id == externalDeviceId; })) return device;
    if (auto device = firstWhere([&](const QString& id) { return id == withLocation; })) return device;
    return firstWhere([&](const QString& id) { return id.startsWith(anyLocation); });
}

// Both keys are trimmed of whitespace and newlines first; a device without a public key compares
// as empty, so it needs a sync unless the local key is blank too.
bool VPNProfileService::needsKeySync(const VpnDevice& device, const WireGuardKeyPair& keyPair) {
    if (!isManagedOrClientOwned(device)) return false;
    return KIVText::trimmedWhitespaceAndNewlines(device.publicKey.value_or(QString())) !=
           KIVText::trimmedWhitespaceAndNewlines(keyPair.publicKey);
}

// Only fields the profile supplies overwrite the copy; absent ones keep the device's values.
VpnDevice VPNProfileService::withManagedProfile(const VpnDevice& device, const ManagedVpnProfile& profile) {
    VpnDevice updated = device;
    if (profile.assignedIpv4) updated.assignedIpv4 = profile.assignedIpv4;
    if (auto endpoint = managedProfileEndpoint(profile)) updated.endpoint = endpoint;
    if (profile.protocol) updated.protocol = profile.protocol;
    return updated;
}

// Base64URL with the trailing '=' dropped: a 64-byte signature becomes 86 characters.
QString VPNProfileService::signatureText(const QByteArray& rawSignature) {
    return QString::fromLatin1(
        rawSignature.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The helper file is written, when enabled, before the record's tunnel is returned, with host
// names resolved through helperConfig.
PreparedTunnel VPNProfileService::returnCached(const PreparedTunnelCacheRecord& record) const {
    if (writesHelperConfig_) cache_.writeHelperConfig(helperConfig(record.config));
    return record.tunnel();
}

// Name resolution and file writes block: they run on a worker, on a copy of this service.
QCoro::Task<PreparedTunnel> VPNProfileService::finishCached(PreparedTunnelCacheRecord record) const {
    // The worker gets its own copy, so it never touches *this, which may be gone by the time it
    // runs.
    const VPNProfileService self = *this;
    auto work = Background::run([self, record] { return self.returnCached(record); });
    co_return co_await std::move(work);
}

QCoro::Task<PreparedTunnel> VPNProfileService::finishReply(ManagedVpnProfile reply, VpnRoutingMode mode,
                                                           QString locationId, VpnDevice device,
                                                           WireGuardKeyPair keyPair,
                                                           std::optional<PreparedTunnelCacheRecord> cached) const {
    const VPNProfileService self = *this;
    auto build = Background::run([self, reply, mode, locationId, device, keyPair, cached] {
        return self.tunnelFromReply(reply, mode, locationId, device, keyPair, cached);
    });
    const PreparedTunnel tunnel = co_await std::move(build);
    // The endpoint's look-up may take long: an operation called off meanwhile leaves the cache
    // and the helper's file as they are.
    passCheckPoint();
    // Saving and the helper file come in a second background run, only after the check point has
    // been passed.
    auto keep = Background::run([self, tunnel] {
        self.keep(tunnel);
        return tunnel;
    });
    co_return co_await std::move(keep);
}

QCoro::Task<PreparedTunnel> VPNProfileService::resolveProfile(QString accessToken, QString locationId,
                                                              VpnRoutingMode routingMode, bool forceRefresh) const {
    // The copy of *this is taken before the first suspension, so later changes to this object, or
    // its destruction, do not reach the running operation.
    return resolveWithCopy(*this, std::move(accessToken), std::move(locationId), routingMode, forceRefresh);
}

QCoro::Task<PreparedTunnel> VPNProfileService::prepareProfile(QString accessToken, QString locationId,
                                                              VpnRoutingMode routingMode, bool forceRefresh) const {
    // Only the copy has the helper file turned off; this service keeps writing it.
    return resolveWithCopy(withoutHelperFile(), std::move(accessToken), std::move(locationId), routingMode,
                           forceRefresh);
}

VPNProfileService VPNProfileService::withoutHelperFile() const {
    VPNProfileService copy = *this;
    copy.writesHelperConfig_ = false;
    return copy;
}

// passCheckPoint is the only caller of the check point, so a copy without one never stops early.
VPNProfileService VPNProfileService::stoppingAt(CheckPoint checkPoint) const {
    VPNProfileService copy = *this;
    copy.checkPoint_ = std::move(checkPoint);
    return copy;
}

VPNProfileService VPNProfileService::forAccount(QString accountId) const {
    VPNProfileService copy = *this;
    // Only the cache is scoped to the account; the API client, stores and resolver stay as they
    // are.
    copy.cache_ = cache_.forAccount(std::move(accountId));
    return copy;
}

QCoro::Task<std::optional<PreparedTunnel>> VPNProfileService::rotateKey(
    QString accessToken, std::optional<PreparedTunnel> currentTunnel) const {
    return rotateWithCopy(*this, std::move(accessToken), std::move(currentTunnel));
}

// Static and taking the service by value, so the coroutine frame owns it for the whole resolve,
// including its nested awaits.
QCoro::Task<PreparedTunnel> VPNProfileService::resolveWithCopy(VPNProfileService self, QString accessToken,
                                                               QString locationId, VpnRoutingMode routingMode,
                                                               bool forceRefresh) {
    co_return co_await self.resolve(std::move(accessToken), std::move(locationId), routingMode, forceRefresh);
}

QCoro::Task<std::optional<PreparedTunnel>> VPNProfileService::rotateWithCopy(
    VPNProfileService self, QString accessToken, std::optional<PreparedTunnel> currentTunnel) {
    co_return co_await self.rotate(std::move(accessToken), std::move(currentTunnel));
}

QCoro::Task<PreparedTunnel> VPNProfileService::resolve(QString accessToken, QString locationId,
                                                       VpnRoutingMode routingMode, bool forceRefresh) const {
    // The normalized id serves as cache key, for device choice and in every request, so spellings
    // that normalize alike share one record.
    const QString location = normalizeLocationId(locationId);
    const std::optional<PreparedTunnelCacheRecord> cached = cache_.load(location, routingMode);

    // A cached smart-routing record that still carries legacy split-route AllowedIPs is not
    // served; it is rebuilt, yet still passed on as `cached` for its version and unchanged-reply
    // text.
    if (!forceRefresh && cached &&
        !(routingMode == VpnRoutingMode::allExceptRu && hasLegacySplitRouteAllowedIPs(cached->config))) {
        co_return co_await finishCached(*cached);
    }

    // Nothing is generated or sent for an account without access.
    const Entitlement entitlement = co_await checked(api_.entitlement(accessToken));
    // Access is refused only when both flags are false.
    if (!entitlement.active && !entitlement.vpnAccess) throw VPNProfileError::subscriptionInactive();

    // The first use creates and stores a pair of epoch 1 before any request, so later calls reuse
    // the same key.
    std::optional<WireGuardKeyPair> stored = keyStore_.load();
    if (!stored) {
        const WireGuardKeyPair fresh = WireGuardKeyStore::generateKeyPair(1);
        keyStore_.save(fresh);
        stored = fresh;
    }
    const WireGuardKeyPair keyPair = *stored;

    const QString deviceId = identityStore_.getOrCreateDeviceId();
    VpnDevice device = co_await activeDevice(accessToken, deviceId, keyPair.publicKey, keyPair.keyEpoch, location);

    // The idempotency key joins device id, epoch and public key, e.g. "native-sync-key-d1-3-PUB",
    // so repeating the same sync sends the same key; the reply replaces the device.
    if (needsKeySync(device, keyPair)) {
        const QString idempotencyKey = QStringLiteral("native-sync-key-") + device.id + u'-' +
                                       QString::number(keyPair.keyEpoch) + u'-' + keyPair.publicKey;
        device = co_await checked(
            api_.rotateVpnKey(accessToken, device.id, keyPair.publicKey, keyPair.keyEpoch, idempotencyKey));
    }

    std::optional<qint64> knownVersion;
    // A cached version below 1 or missing is not sent; the request then carries std::nullopt.
    if (cached && cached->profileVersion && *cached->profileVersion >= 1) knownVersion = cached->profileVersion;

    std::optional<ManagedVpnProfile> reply;
    std::exception_ptr failure;
    // The error is held instead of thrown so the check point runs before it surfaces.
    try {
        reply = co_await api_.vpnProfile(accessToken, device.id, location, routingMode, knownVersion);
    } catch (...) {
        failure = std::current_exception();
    }
    // Neither the fallback request nor the cache and the file for an operation called off.
    passCheckPoint();
    if (failure) {
        // Only a timeout in smart routing falls back; any other error, or a timeout in another
        // mode, is rethrown unchanged.
        if (routingMode == VpnRoutingMode::allExceptRu && isTimeout(failure)) {
            co_return co_await fullTunnelFallback(accessToken, location, device, keyPair, forceRefresh, cached);
        }
        std::rethrow_exception(failure);
    }
    // No failure means the request returned, so reply holds a value.
    co_return co_await finishReply(*reply, routingMode, location, device, keyPair, cached);
}

QCoro::Task<PreparedTunnel> VPNProfileService::fullTunnelFallback(
    QString accessToken, QString locationId, VpnDevice device, WireGuardKeyPair keyPair, bool forceRefresh,
    std::optional<PreparedTunnelCacheRecord> cached) const {
    // A cached full-tunnel record is served unless a refresh was forced; nothing is then cached
    // under the smart-routing mode.
    if (!forceRefresh) {
        if (auto fullTunnel = cache_.load(locationId, VpnRoutingMode::fullTunnel)) {
            co_return co_await finishCached(*fullTunnel);
        }
    }
    // No known version is sent, and the result goes through finishReply under fullTunnel, so it is
    // cached as a full-tunnel record.
    const ManagedVpnProfile reply = co_await checked(
        api_.vpnProfile(accessToken, device.id, locationId, VpnRoutingMode::fullTunnel, std::nullopt));
    // An unchanged reply or one without version still falls back to the smart-routing record.
    co_return co_await finishReply(reply, VpnRoutingMode::fullTunnel, locationId, device, keyPair, cached);
}

PreparedTunnel VPNProfileService::tunnelFromReply(const ManagedVpnProfile& reply, VpnRoutingMode mode,
                                              const QString& locationId, const VpnDevice& device,
                                              const WireGuardKeyPair& keyPair,
                                              const std::optional<PreparedTunnelCacheRecord>& cached) const {
    // Revocation is checked before any config is chosen.
    if (reply.revoked.value_or(false)) throw VPNProfileError::deviceRevoked();

    QString config;
    // Three sources in order: an unchanged reply reuses the cached text, which must be full; a
    // reply with full text is used as is; otherwise the text is built from the profile and key
    // pair through resolve_, which may look up the endpoint.
    if (reply.unchanged.value_or(false)) {
        if (!cached || !holdsFullText(cached->config)) throw VPNProfileError::unchangedProfileWithoutCache();
        config = cached->config;
    } else if (reply.config && holdsFullText(*reply.config)) {
        config = *reply.config;
    } else {
        config = managedProfileConfig(reply, keyPair, resolve_);
    }

    PreparedTunnel tunnel;
    tunnel.device = withManagedProfile(device, reply);
    tunnel.config = config;
    tunnel.locationId = locationId;
    // The reply's version wins, then the cached record's; a reply without one keeps the version
    // already held.
    tunnel.profileVersion = reply.version ? reply.version : (cached ? cached->profileVersion : std::nullopt);
    tunnel.routingMode = mode;
    // Only smart routing sets a bypass region; other modes leave the tunnel's default.
    if (mode == VpnRoutingMode::allExceptRu) tunnel.bypassRegion = QStringLiteral("ru");
    tunnel.bypassRangesCount = nonEmptyCount(reply.bypassRanges);
    tunnel.bypassDomainsCount = nonEmptyCount(reply.bypassDomains);
    // Counts of empty entries are excluded; a missing policy version takes the class default.
    tunnel.routingPolicyVersion = reply.routingPolicyVersion.value_or(defaultRoutingPolicyVersion);
    tunnel.rotationRequired = reply.rotationRequired.value_or(false);
    return tunnel;
}

void VPNProfileService::keep(const PreparedTunnel& tunnel) const {
    // The save comes first; if it throws, the helper file is not written.
    cache_.save(tunnel);
    if (writesHelperConfig_) cache_.writeHelperConfig(helperConfig(tunnel.config));
}

QCoro::Task<std::optional<PreparedTunnel>> VPNProfileService::rotate(
    QString accessToken, std::optional<PreparedTunnel> currentTunnel) const {
    // Without a tunnel no key is generated or stored.
    if (!currentTunnel) co_return std::nullopt;

    // Epoch rule: stored 4 gives 5; no stored pair, or a stored epoch below 1, gives 1.
    qint64 epoch = 1;
    if (const auto stored = keyStore_.load()) {
        // A stored epoch at the top of the range stays there instead of wrapping around.
        if (stored->keyEpoch >= 1) {
            epoch = stored->keyEpoch < std::numeric_limits<qint64>::max() ? stored->keyEpoch + 1 : stored->keyEpoch;
        }
    }
    const WireGuardKeyPair keyPair = WireGuardKeyStore::generateKeyPair(epoch);
    // The new pair is stored before the service hears of it; the forced resolve below reads it
    // back from keyStore_.
    keyStore_.save(keyPair);

    const QString deviceId = currentTunnel->device.id;
    const QString idempotencyKey = QStringLiteral("native-rotate-key-") + deviceId + u'-' + QString::number(epoch) +
                                   u'-' + keyPair.publicKey;
    // The returned device is dropped; the forced resolve lists the devices again and syncs once
    // more if the service's key still differs.
    co_await checked(api_.rotateVpnKey(accessToken, deviceId, keyPair.publicKey, epoch, idempotencyKey));

    co_return co_await resolve(accessToken, currentTunnel->locationId, currentTunnel->routingMode, true);
}

QCoro::Task<VpnDevice> VPNProfileService::activeDevice(QString accessToken, QString externalDeviceId,
                                                       QString publicKey, qint64 keyEpoch,
                                                       QString locationId) const {
    const QList<VpnDevice> devices = co_await checked(api_.vpnDevices(accessToken));
    // An eligible existing device skips identity work and registration.
    if (auto device = chooseDevice(devices, externalDeviceId, locationId)) co_return *device;

    const QMap<QString, QString> identityFields =
        co_await nativeDeviceIdentityRegistrationFields(accessToken, externalDeviceId, publicKey);
    // The identity step swallows its own failures and passes no check point, so it is passed here
    // before registering.
    passCheckPoint();
    // The registered device is used as the service returns it, eligible or not.
    VpnDevice registered = co_await checked(
        api_.registerNativeDevice(accessToken, externalDeviceId, publicKey, keyEpoch, locationId, identityFields));
    co_return registered;
}

QCoro::Task<QMap<QString, QString>> VPNProfileService::nativeDeviceIdentityRegistrationFields(
    QString accessToken, QString installationId, QString wireGuardPublicKey) const {
    // Any failure here only leaves the identity out of the registration.
    std::optional<KIVDeviceIdentity> identity;
    try {
        // Creating the identity can fail; that yields an empty map, not an error.
        identity = identityStore_.getOrCreateDeviceIdentity();
    } catch (const std::exception&) {
        co_return QMap<QString, QString>{};
    }

    std::optional<DeviceIdentityChallenge> challenge;
    try {
        // A failed challenge request also yields an empty map, and registration goes ahead without
        // identity.
        challenge = co_await api_.deviceIdentityChallenge(accessToken, installationId, QStringLiteral("register"));
    } catch (const std::exception&) {
        co_return QMap<QString, QString>{};
    }

    const QString identityPublicKey = identity->publicKeyJWK();
    // The payload ties the challenge, the installation id, the identity key and the tunnel public
    // key together, and its UTF-8 bytes are what gets signed.
    const QString payload =
        KIVDeviceIdentity::signaturePayload(*challenge, installationId, identityPublicKey, wireGuardPublicKey);
    const std::optional<QByteArray> signature = identity->signature(payload.toUtf8());
    // Without a signature no identity field is sent at all, not a partial set.
    if (!signature) co_return QMap<QString, QString>{};

    QMap<QString, QString> fields;
    // Four fields are sent together, with the signature in the Base64URL form signatureText gives.
    fields.insert(QStringLiteral("identity_public_key"), identityPublicKey);
    fields.insert(QStringLiteral("identity_key_type"), QStringLiteral("p256_jwk"));
    fields.insert(QStringLiteral("identity_challenge_id"), challenge->id);
    fields.insert(QStringLiteral("identity_signature"), signatureText(*signature));
    co_return fields;
}
