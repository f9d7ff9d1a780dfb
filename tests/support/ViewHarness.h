#pragma once

// Loads one QML view offscreen with the software renderer and drives it as a user would:
// finds its objects by objectName, reads rendered pixels, clicks and types. The program's
// view modules (KIV.Shell, ...) are importable. Tests may wait in a loop (waitUntil); app
// code never does.
//
// What the software renderer shows: rectangles, text, images (SVG included) and shapes.
// It draws no shader effects (Qt5Compat.GraphicalEffects draw nothing): check an effect's
// properties, not its pixels. Give every required property: Qt 6.4 leaks part of a view
// that fails for a missing one, which the leak check then reports.

#include "HangLimit.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QQmlComponent;
class QQmlContext;

class ViewHarness {
public:
    // Selects the software renderer, so it must exist before the test's first window (the
    // GUI test main selects it too).
    ViewHarness();
    ~ViewHarness();
    ViewHarness(const ViewHarness&) = delete;
    ViewHarness& operator=(const ViewHarness&) = delete;

    QQmlEngine& engine() { return *engine_; }

    // Names the view sees (context properties). Set them before load(); the objects must
    // outlive the harness.
    void setContextProperty(const QString& name, QObject* object);
    void setContextProperty(const QString& name, const QVariant& value);

    // Creates the view from a QML file or resource, or from a type of a module
    // ("KIV.Shell", "MainWindow"), with its initial (and required) properties. An item is
    // shown in a window of `windowSize`, or of the item's own size; a Window or
    // ApplicationWindow is shown as it is. Waits until the window is on screen and active.
    // False, with errors(), when the view does not load.
    bool load(const QUrl& url, const QVariantMap& initialProperties = {},
              std::optional<QSize> windowSize = std::nullopt);
    bool loadFromModule(const QString& uri, const QString& typeName,
                        const QVariantMap& initialProperties = {},
                        std::optional<QSize> windowSize = std::nullopt);
    // The engine's complaints while loading and since (binding errors included).
    QString errors() const;

    QObject* root() const { return root_; }
    QQuickWindow* window() const { return window_; }

    // The first object of the view with this objectName (items, popups, the window), or
    // nullptr. Searches the object tree and the visual tree.
    QObject* find(const QString& objectName) const;
    QQuickItem* findItem(const QString& objectName) const;
    // A property of the named object; an invalid QVariant when either is missing.
    QVariant property(const QString& objectName, const char* name) const;

    // Renders a frame now (in device pixels).
    QImage grab();
    // The rendered colour at a point of the window, or at a point of a named item (its
    // centre by default). Invalid when the point lies outside the window or the item is
    // missing.
    QColor pixelAt(QPointF windowPoint);
    QColor pixelAt(const QString& objectName, std::optional<QPointF> itemPoint = std::nullopt);

    // Input, delivered through the window as the platform's events are.
    void click(QPointF windowPoint, Qt::MouseButton button = Qt::LeftButton,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // Clicks the centre of a named item; false when it is missing or not visible.
    bool click(const QString& objectName);
    // Moves the pointer, no button down, to a point of the window or over the centre of a
    // named item (false when it is missing or not visible). Controls follow it where hovering
    // is on (QStyleHints::useHoverEffects, or their own hoverEnabled).
    void hover(QPointF windowPoint);
    bool hover(const QString& objectName);
    void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void typeText(const QString& text);

    // The popups open in the window (menus, hints, dialogs), as the items that draw them.
    QList<QQuickItem*> openPopups() const;

    // Runs the thread's events until `condition` holds; false when `timeout` passes first.
    bool waitUntil(const std::function<bool()>& condition,
                   std::chrono::milliseconds timeout = kivtest::hangLimit);

private:
    bool create(QQmlComponent& component, const QVariantMap& initialProperties,
                std::optional<QSize> windowSize);
    void show();

    std::unique_ptr<QQmlEngine> engine_;
    QQmlContext* context_ = nullptr;  // owned by the engine
    QPointer<QObject> root_;
    QPointer<QQuickWindow> window_;
    bool ownsWindow_ = false;
    QStringList errors_;
};
