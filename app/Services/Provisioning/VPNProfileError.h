#pragma once

#include "Support/KIVError.h"

#include <QString>

// The error of profile preparation; each case carries its fixed user-facing text.
class VPNProfileError : public KIVError {
public:
    enum class Case { incompleteProfile, subscriptionInactive, deviceRevoked, unchangedProfileWithoutCache };

    // `field` names the missing value: "privateKey", "assigned_ipv4", "endpoint" or
    // "server_public_key".
    static VPNProfileError incompleteProfile(const QString& field) {
        return VPNProfileError(Case::incompleteProfile, field,
                               QStringLiteral("Управляемый VPN-профиль неполный: %1.").arg(field));
    }
    static VPNProfileError subscriptionInactive() {
        return VPNProfileError(Case::subscriptionInactive, {}, QStringLiteral("Подписка не активна."));
    }
    static VPNProfileError deviceRevoked() {
        return VPNProfileError(Case::deviceRevoked, {},
                               QStringLiteral("Устройство отключено администратором."));
    }
    static VPNProfileError unchangedProfileWithoutCache() {
        return VPNProfileError(Case::unchangedProfileWithoutCache, {},
                               QStringLiteral("Профиль не изменился, но локальный кэш пуст."));
    }

    Case errorCase() const { return case_; }
    // The missing field of `incompleteProfile`; empty for the other cases.
    const QString& field() const { return field_; }

private:
    VPNProfileError(Case c, QString field, QString description)
        : KIVError(std::move(description)), case_(c), field_(std::move(field)) {}

    Case case_;
    QString field_;
};
