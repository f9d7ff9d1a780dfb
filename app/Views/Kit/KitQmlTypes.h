#pragma once

// The kit's C++ as QML sees it: singletons of the module KIV.Kit. Each only hands on what
// the kit's library decides.

#include <QColor>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

// Color.kivBackground and the ten other palette colours.
class KIVColorPalette : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Color)
    QML_SINGLETON
    Q_PROPERTY(QColor kivBackground READ kivBackground CONSTANT)
    Q_PROPERTY(QColor kivPanel READ kivPanel CONSTANT)
    Q_PROPERTY(QColor kivPanelStrong READ kivPanelStrong CONSTANT)
    Q_PROPERTY(QColor kivInput READ kivInput CONSTANT)
    Q_PROPERTY(QColor kivCyan READ kivCyan CONSTANT)
    Q_PROPERTY(QColor kivCyanLight READ kivCyanLight CONSTANT)
    Q_PROPERTY(QColor kivText READ kivText CONSTANT)
    Q_PROPERTY(QColor kivSubtext READ kivSubtext CONSTANT)
    Q_PROPERTY(QColor kivSecondaryText READ kivSecondaryText CONSTANT)
    Q_PROPERTY(QColor kivMuted READ kivMuted CONSTANT)
    Q_PROPERTY(QColor kivBorder READ kivBorder CONSTANT)

public:
    using QObject::QObject;
    QColor kivBackground() const;
    QColor kivPanel() const;
    QColor kivPanelStrong() const;
    QColor kivInput() const;
    QColor kivCyan() const;
    QColor kivCyanLight() const;
    QColor kivText() const;
    QColor kivSubtext() const;
    QColor kivSecondaryText() const;
    QColor kivMuted() const;
    QColor kivBorder() const;
};

// The kit's rules (KIVKitStyle, KIVStatusBadge). A tint is a colour or nothing (null or
// undefined); a tone is its raw text, an unknown one draws as neutral.
class KIVKitStylePresenter : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(KitStyle)
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE QColor withOpacity(const QColor& color, qreal opacity) const;

    Q_INVOKABLE QColor glassFill(const QVariant& tint) const;
    Q_INVOKABLE QColor glassStroke(const QVariant& tint) const;
    Q_INVOKABLE QColor glassShadowColor(bool interactive) const;
    Q_INVOKABLE qreal glassShadowRadius(bool interactive) const;
    Q_INVOKABLE qreal glassShadowOffsetY(bool interactive) const;

    Q_INVOKABLE QColor badgeTextColor(const QString& tone) const;
    Q_INVOKABLE QColor badgeFill(const QString& tone) const;

    Q_INVOKABLE QColor buttonLabelColor(bool prominent, bool pressed) const;
    Q_INVOKABLE QColor buttonFill(bool prominent, bool pressed) const;
    Q_INVOKABLE QColor buttonStroke(bool prominent) const;
    Q_INVOKABLE qreal buttonScale(bool pressed) const;

    Q_INVOKABLE qreal topTrailingGlowRadius(qreal width, qreal height) const;
    Q_INVOKABLE qreal bottomLeadingGlowRadius(qreal width, qreal height) const;
    Q_INVOKABLE qreal glowReach(qreal glowRadius, qreal cornerRadius, qreal opacity) const;
};

// The system font: KIVFont.family and the weights to ask for.
class KIVFontPresenter : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(KIVFont)
    QML_SINGLETON
    Q_PROPERTY(QString family READ family CONSTANT)
    Q_PROPERTY(int regular READ regular CONSTANT)
    Q_PROPERTY(int medium READ medium CONSTANT)
    Q_PROPERTY(int semibold READ semibold CONSTANT)
    Q_PROPERTY(int bold READ bold CONSTANT)
    Q_PROPERTY(int black READ black CONSTANT)

public:
    using QObject::QObject;
    QString family() const;
    int regular() const;
    int medium() const;
    int semibold() const;
    int bold() const;
    int black() const;
};

// Symbols.source(name, tint): the image of a system symbol; BundleImages.source(name): a
// picture of the application, or an empty URL.
class KIVSymbolsPresenter : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Symbols)
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE QUrl source(const QString& name, const QColor& tint) const;
};

class KIVBundleImagesPresenter : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(BundleImages)
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE QUrl source(const QString& name) const;
};
